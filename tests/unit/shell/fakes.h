#pragma once
// The shell's tests run commands against the shared fakes of the framework's handles.

#include <framework_fakes.h>

namespace shell_test {

using test_fakes::Answer;
using test_fakes::CallProbe;
using test_fakes::FakeApp;
using test_fakes::FakeWebview;
using test_fakes::leaked_app;

}  // namespace shell_test
