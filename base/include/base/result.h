#pragma once
// A value or an error, without exceptions across module boundaries.
//
//   Result<int> parse(...);            return 42;   return Error("bad input");
//   Result<void> act(...);             return {};   return Error(text);
//   TRY(auto v, parse(x));             // early return of the error
//   TRY_VOID(act());

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace base {

// The error side: a display text. Modules that need a richer error use their own
// enum and wrap it in Result<T, E>.
struct Error {
  std::string text;
  Error() = default;
  explicit Error(std::string t) : text(std::move(t)) {}
};

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : m_v(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(m_v); }
  const T& value() const& { assert(ok()); return std::get<0>(m_v); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(m_v)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& { assert(!ok()); return std::get<1>(m_v); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(m_v)); }

 private:
  std::variant<T, E> m_v;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : m_err(std::move(error)), m_failed(true) {}

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const E& error() const& { assert(m_failed); return m_err; }
  E&& error() && { assert(m_failed); return std::move(m_err); }

 private:
  E m_err{};
  bool m_failed = false;
};

}  // namespace base

#define BASE_CONCAT_INNER(a, b) a##b
#define BASE_CONCAT(a, b) BASE_CONCAT_INNER(a, b)

// TRY(decl, expr): evaluates expr; on error returns it from the enclosing function,
// otherwise binds the value to decl.
#define TRY(decl, expr)                                    \
  auto BASE_CONCAT(try_r_, __LINE__) = (expr);             \
  if (!BASE_CONCAT(try_r_, __LINE__).ok())                 \
    return std::move(BASE_CONCAT(try_r_, __LINE__)).error(); \
  decl = std::move(BASE_CONCAT(try_r_, __LINE__)).value()

#define TRY_VOID(expr)                                     \
  do {                                                     \
    auto try_r_void_ = (expr);                             \
    if (!try_r_void_.ok()) return std::move(try_r_void_).error(); \
  } while (0)
