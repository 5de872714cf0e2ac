#pragma once
// The shared record's keyring item on the Secret Service. Items written by other clients
// (with their own label and extra attribute) are found by the three lookup attributes.
//
// Every call blocks its thread for at most about KEYRING_TIMEOUT, also when the daemon hangs
// or the collection wants an unlock prompt; running out of time is a failure. Failure texts
// are the keyring client's descriptions: callers drop them, never show or log them.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <base/result.h>
#include <plenwick/record.h>

namespace plenwick {

inline constexpr std::chrono::milliseconds KEYRING_TIMEOUT{5000};

// One Secret Service session for the keyring calls of one locked run (the start-time hand-off
// reads the record and writes the rotated one): opening a session costs some 10 ms. Opened by
// the first call that is given it; every call keeps its own deadline. A call that fails on a
// session an earlier call opened runs once more on a new one, as it would have on its own.
// For one thread at a time.
class KeyringSession {
 public:
  KeyringSession();
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  struct Impl;

 private:
  friend struct KeyringSessionAccess;
  std::unique_ptr<Impl> m_impl;
};

// The item's secret as stored: nothing when there is no such item. A locked item, a secret
// that is not UTF-8 or any keyring failure is an error. With several matching items the most
// recently modified one is read.
base::Result<std::optional<std::string>> read_record_secret(const RecordEntryId& entry,
                                                           KeyringSession* session = nullptr);

// A valid record, no record (no item, or an item whose text is not a valid record), or an
// error of the keyring.
base::Result<std::optional<SharedRecord>> load_shared_record(const RecordEntryId& entry,
                                                            KeyringSession* session = nullptr);

// Replaces the secret of every matching item in place (their labels and extra attributes are
// kept), or creates one item when none exists.
base::Result<void> write_record_secret(const RecordEntryId& entry, std::string_view secret,
                                       KeyringSession* session = nullptr);

// Deletes every matching item; no such item counts as success.
base::Result<void> delete_record_secret(const RecordEntryId& entry, KeyringSession* session = nullptr);

}  // namespace plenwick
