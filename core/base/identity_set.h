#pragma once
// A set that owns its objects and finds each by the object itself (its address), for tables
// whose entries have no key but who they are.
#include <functional>
#include <memory>
#include <set>

namespace kelvora {

template <class T>
struct ByIdentity {
  using is_transparent = void;
  static const T* id(const std::unique_ptr<T>& object) { return object.get(); }
  static const T* id(const T* object) { return object; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::less<const T*>()(id(a), id(b));
  }
};

template <class T>
using IdentitySet = std::set<std::unique_ptr<T>, ByIdentity<T>>;

// Takes `object` out of `set`: the caller owns it now (null when it was not there).
template <class T>
std::unique_ptr<T> takeFrom(IdentitySet<T>& set, const T* object) {
  auto entry = set.find(object);
  if (entry == set.end()) return nullptr;
  return std::move(set.extract(entry).value());
}

}  // namespace kelvora
