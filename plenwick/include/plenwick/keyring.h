#pragma once
// The shared record's keyring item on the Secret Service. Items written by other clients
// (with their own label and extra attribute) are found by the three lookup attributes.
//
// Every call blocks its thread for at most about KEYRING_TIMEOUT, also when the daemon hangs
// or the collection wants an unlock prompt; running out of time is a failure. Failure texts
// are the keyring client's descriptions: callers drop them, never show or log them.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <base/result.h>
#include <plenwick/record.h>

namespace plenwick {

inline constexpr std::chrono::milliseconds KEYRING_TIMEOUT{5000};

// The item's secret as stored: nothing when there is no such item. A locked item, a secret
// that is not UTF-8 or any keyring failure is an error. With several matching items the most
// recently modified one is read.
base::Result<std::optional<std::string>> read_record_secret(const RecordEntryId& entry);

// A valid record, no record (no item, or an item whose text is not a valid record), or an
// error of the keyring.
base::Result<std::optional<SharedRecord>> load_shared_record(const RecordEntryId& entry);

// Replaces the secret of every matching item in place (their labels and extra attributes are
// kept), or creates one item when none exists.
base::Result<void> write_record_secret(const RecordEntryId& entry, std::string_view secret);

// Deletes every matching item; no such item counts as success.
base::Result<void> delete_record_secret(const RecordEntryId& entry);

}  // namespace plenwick
