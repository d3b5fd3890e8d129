#pragma once
// A platform service that tests can replace: the replacement while one is
// set, else the one instance of this platform, made on first use.

#include <atomic>
#include <type_traits>

namespace ivra::platform {

// make_platform either returns the platform's instance by reference, or
// makes one (a std::unique_ptr) that is then kept for the whole process.
template <typename Service, auto make_platform>
class Replaceable {
 public:
  Service& get() const {
    if (Service* replacement = replacement_.load()) return *replacement;
    return platform_instance();
  }
  // nullptr goes back to the platform's instance.
  void replace(Service* replacement) { replacement_.store(replacement); }

 private:
  static Service& platform_instance() {
    if constexpr (std::is_lvalue_reference_v<decltype(make_platform())>) {
      return make_platform();
    } else {
      static const auto made = make_platform();
      return *made;
    }
  }

  std::atomic<Service*> replacement_{nullptr};
};

}  // namespace ivra::platform
