#pragma once
// JSON values cross the bridge as text; ordered_json keeps the keys in the order written.
#include <nlohmann/json.hpp>

namespace fw {
using Json = nlohmann::ordered_json;
}
