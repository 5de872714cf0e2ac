// The record's keyring item through libsecret. Each operation opens its own connection to
// the Secret Service, or takes the one of the KeyringSession it is given, and runs under one
// deadline: a cancellable that a timer cancels, since a hung daemon would block a plain call
// for 50 s and an unlock prompt for ever.

#include <plenwick/keyring.h>

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <base/text.h>

namespace plenwick {

struct KeyringSession::Impl {
  SecretService* service = nullptr;
  ~Impl() { drop(); }
  void drop() {
    if (service) g_object_unref(service);
    service = nullptr;
  }
};

KeyringSession::KeyringSession() : m_impl(std::make_unique<Impl>()) {}
KeyringSession::~KeyringSession() = default;

struct KeyringSessionAccess {
  static KeyringSession::Impl* of(KeyringSession* session) { return session ? session->m_impl.get() : nullptr; }
};

namespace {

// Items are found by exactly these three attributes; xdg:schema is never matched, so items
// that other clients wrote are found too.
const SecretSchema RECORD_SCHEMA = {
    "ir.velto.desktop.signin",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

constexpr const char* ITEM_LABEL = "Velto desktop sign-in";
constexpr const char* TIMED_OUT = "the keyring did not answer in time";
constexpr const char* LOCKED = "the keyring item is locked";

// Cancels `cancellable` once KEYRING_TIMEOUT has passed, unless it is destroyed first.
class Deadline {
 public:
  explicit Deadline(GCancellable* cancellable)
      : m_thread([this, cancellable] {
          std::unique_lock lock(m_mutex);
          if (!m_cv.wait_for(lock, KEYRING_TIMEOUT, [this] { return m_done; }))
            g_cancellable_cancel(cancellable);
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_cv.notify_one();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
  std::thread m_thread;  // last: it uses the members above
};

// One keyring operation: its cancellable, its deadline, its service connection and the
// items that match the entry.
class Operation {
 public:
  Operation(const RecordEntryId& entry, KeyringSession::Impl* session)
      : m_cancellable(g_cancellable_new()), m_deadline(m_cancellable.get()),
        m_attributes(g_hash_table_new(g_str_hash, g_str_equal)), m_entry(entry), m_session(session) {
    g_hash_table_insert(m_attributes, const_cast<char*>("service"), m_entry.service.data());
    g_hash_table_insert(m_attributes, const_cast<char*>("username"), m_entry.account.data());
    g_hash_table_insert(m_attributes, const_cast<char*>("target"), const_cast<char*>("default"));
  }
  ~Operation() {
    if (m_items) g_list_free_full(m_items, g_object_unref);
    if (m_service) g_object_unref(m_service);
    g_hash_table_unref(m_attributes);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  base::Result<void> open() {
    if (m_session && m_session->service) {
      m_service = SECRET_SERVICE(g_object_ref(m_session->service));
      return {};
    }
    // The encrypted session (a key exchange, some 10 ms) is made by the first call that moves
    // a secret; a look-up that finds no item never needs one.
    GError* error = nullptr;
    m_service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancellable(), &error);
    if (!m_service) return failure(error);
    if (m_session) m_session->service = SECRET_SERVICE(g_object_ref(m_service));
    return {};
  }

  bool timed_out() const { return g_cancellable_is_cancelled(m_cancellable.get()); }

  // Finds the matching items, unlocking where the keyring can; a locked item that stays locked
  // is a failure (a lookup would otherwise mistake it for no item).
  base::Result<void> search(bool load_secrets) {
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GError* error = nullptr;
    m_items = secret_service_search_sync(m_service, &RECORD_SCHEMA, m_attributes, flags,
                                         cancellable(), &error);
    if (error) return failure(error);
    for (GList* l = m_items; l; l = l->next)
      if (secret_item_get_locked(SECRET_ITEM(l->data))) return base::Error(LOCKED);
    return {};
  }

  GList* items() const { return m_items; }
  SecretService* service() const { return m_service; }
  GCancellable* cancellable() const { return m_cancellable.get(); }
  GHashTable* attributes() const { return m_attributes; }

  base::Error failure(GError* error) const {
    std::string text = g_cancellable_is_cancelled(m_cancellable.get()) ? TIMED_OUT
                       : error                                   ? error->message
                                                                 : "keyring failure";
    if (error) g_error_free(error);
    return base::Error(std::move(text));
  }

 private:
  struct Unref {
    void operator()(GCancellable* c) const { g_object_unref(c); }
  };
  // Declared before the deadline so that it outlives the timer thread.
  std::unique_ptr<GCancellable, Unref> m_cancellable;
  Deadline m_deadline;
  GHashTable* m_attributes;
  RecordEntryId m_entry;
  KeyringSession::Impl* m_session;
  SecretService* m_service = nullptr;
  GList* m_items = nullptr;
};

// Runs `body` on an open operation. Where it fails on a session that an earlier call opened
// (its daemon may have gone since), and not for lack of time, it runs once more on a new one.
template <typename T, typename Body>
base::Result<T> run_operation(const RecordEntryId& entry, KeyringSession* session, Body body) {
  KeyringSession::Impl* shared = KeyringSessionAccess::of(session);
  const bool reused = shared && shared->service;
  {
    Operation op(entry, shared);
    base::Result<T> result = [&]() -> base::Result<T> {
      TRY_VOID(op.open());
      return body(op);
    }();
    if (result.ok() || !reused || op.timed_out()) return result;
  }
  shared->drop();
  Operation op(entry, shared);
  TRY_VOID(op.open());
  return body(op);
}

base::Result<std::optional<std::string>> read_secret(Operation& op) {
  TRY_VOID(op.search(true));
  SecretItem* newest = nullptr;
  for (GList* l = op.items(); l; l = l->next) {
    auto* item = SECRET_ITEM(l->data);
    if (!newest || secret_item_get_modified(item) > secret_item_get_modified(newest)) newest = item;
  }
  if (!newest) return std::optional<std::string>();
  SecretValue* value = secret_item_get_secret(newest);
  if (!value) return base::Error(LOCKED);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  if (!base::is_valid_utf8(secret)) return base::Error("the keyring secret is not UTF-8 text");
  return std::optional<std::string>(std::move(secret));
}

base::Result<void> write_secret(Operation& op, std::string_view secret) {
  TRY_VOID(op.search(false));
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                        "text/plain");
  base::Result<void> result;
  GError* error = nullptr;
  if (!op.items()) {
    // No item yet. Only then is one created: a store beside another client's item would
    // leave two.
    if (!secret_service_store_sync(op.service(), &RECORD_SCHEMA, op.attributes(),
                                   SECRET_COLLECTION_DEFAULT, ITEM_LABEL, value, op.cancellable(),
                                   &error))
      result = op.failure(error);
  } else {
    for (GList* l = op.items(); l && result.ok(); l = l->next)
      if (!secret_item_set_secret_sync(SECRET_ITEM(l->data), value, op.cancellable(), &error))
        result = op.failure(error);
  }
  secret_value_unref(value);
  return result;
}

base::Result<void> delete_items(Operation& op) {
  TRY_VOID(op.search(false));
  for (GList* l = op.items(); l; l = l->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(l->data), op.cancellable(), &error))
      return op.failure(error);
  }
  return {};
}

}  // namespace

base::Result<std::optional<std::string>> read_record_secret(const RecordEntryId& entry, KeyringSession* session) {
  return run_operation<std::optional<std::string>>(entry, session, read_secret);
}

base::Result<std::optional<SharedRecord>> load_shared_record(const RecordEntryId& entry, KeyringSession* session) {
  TRY(auto secret, read_record_secret(entry, session));
  if (!secret) return std::optional<SharedRecord>();
  return record_from_json(*secret);
}

base::Result<void> write_record_secret(const RecordEntryId& entry, std::string_view secret,
                                       KeyringSession* session) {
  return run_operation<void>(entry, session, [secret](Operation& op) { return write_secret(op, secret); });
}

base::Result<void> delete_record_secret(const RecordEntryId& entry, KeyringSession* session) {
  return run_operation<void>(entry, session, delete_items);
}

}  // namespace plenwick
