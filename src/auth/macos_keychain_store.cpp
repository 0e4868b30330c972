// The macOS login keychain: one generic password item per service (kSecAttrService) and user
// (kSecAttrAccount), through the SecItem API of the Security framework.

#include "auth/credential_store.hpp"

#include <stdexcept>

#ifdef __APPLE__
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <string>
#endif

namespace zelko {

#ifdef __APPLE__

namespace {

// Releases a Core Foundation object at the end of its scope.
template <typename T>
class CfRef {
 public:
  // Takes over a reference the caller already owns, as returned by a Create or Copy function, and
  // does not retain it. Null is allowed and stands for nothing to release.
  explicit CfRef(T ref = nullptr) : ref_(ref) {}
  ~CfRef() {
    // CFRelease must not be called with null, which is what an unfilled out() leaves here.
    if (ref_ != nullptr) CFRelease(ref_);
  }
  // A copy would release the same reference twice.
  CfRef(const CfRef&) = delete;
  CfRef& operator=(const CfRef&) = delete;
  T get() const { return ref_; }
  // For functions that hand back an owned object through a pointer. Use it only while the holder
  // is empty, because an object already held would be overwritten without being released.
  T* out() { return &ref_; }

 private:
  T ref_;
};

// The caller owns the returned string and must release it, here by wrapping it in a CfRef. The
// length is passed explicitly, so the text need not end in a NUL.
CFStringRef cf_string(const std::string& text) {
  CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                          static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
  if (s == nullptr) throw std::runtime_error("Text for the macOS keychain is not valid UTF-8.");
  return s;
}

[[noreturn]] void fail(const char* action, OSStatus status) {
  std::string detail = std::to_string(static_cast<long>(status));
  // The system may have no text for a status; the error then carries the number alone.
  CfRef<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
  if (message.get() != nullptr) {
    char buf[512];
    if (CFStringGetCString(message.get(), buf, static_cast<CFIndex>(sizeof buf), kCFStringEncodingUTF8)) detail += ": " + std::string(buf);
  }
  throw std::runtime_error(std::string("macOS keychain: unable to ") + action + " (" + detail + ").");
}

// The attributes that name one item.
CFMutableDictionaryRef item_query(CFStringRef service, CFStringRef account) {
  // The type callbacks make the dictionary retain its keys and values, so it does not depend on
  // how long the caller keeps the strings. The caller owns the result and can add further keys to
  // it.
  CFMutableDictionaryRef q = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(q, kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(q, kSecAttrService, service);
  CFDictionarySetValue(q, kSecAttrAccount, account);
  return q;
}

// Holds no state: each call builds its own query, and the CfRef locals release everything even
// when fail throws.
class MacKeychainStore final : public CredentialStore {
 public:
  std::optional<std::string> get_password(const std::string& service, const std::string& user) override {
    CfRef<CFStringRef> s(cf_string(service));
    CfRef<CFStringRef> a(cf_string(user));
    CfRef<CFMutableDictionaryRef> q(item_query(s.get(), a.get()));
    // Asks for the secret's bytes themselves; together with the limit of one below, the result is
    // a single CFData, which the cast further down relies on.
    CFDictionarySetValue(q.get(), kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue(q.get(), kSecMatchLimit, kSecMatchLimitOne);
    CfRef<CFTypeRef> result;
    const OSStatus status = SecItemCopyMatching(q.get(), result.out());
    // A missing item is an ordinary answer, so it is separated from the errors before fail is
    // reached.
    if (status == errSecItemNotFound) return std::nullopt;
    if (status != errSecSuccess) fail("read an item", status);
    const auto data = static_cast<CFDataRef>(result.get());
    // Copies the bytes out before result releases the data, and takes the length from CFData
    // because the bytes are not NUL-terminated.
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       static_cast<std::size_t>(CFDataGetLength(data)));
  }

  // Updates first and adds only if there is nothing to update, since SecItemAdd refuses an item
  // that already exists. The first call for a service and user therefore runs both steps, and a
  // later one only replaces the value.
  void set_password(const std::string& service, const std::string& user, const std::string& password) override {
    CfRef<CFStringRef> s(cf_string(service));
    CfRef<CFStringRef> a(cf_string(user));
    CfRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(password.data()),
                                       static_cast<CFIndex>(password.size())));
    CfRef<CFMutableDictionaryRef> q(item_query(s.get(), a.get()));
    CfRef<CFMutableDictionaryRef> change(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // The update takes the new values in a dictionary of their own, apart from the query that
    // selects the item.
    CFDictionarySetValue(change.get(), kSecValueData, data.get());
    OSStatus status = SecItemUpdate(q.get(), change.get());
    if (status == errSecItemNotFound) {
      // With the data added, the query that found nothing becomes the full description of the new
      // item.
      CFDictionarySetValue(q.get(), kSecValueData, data.get());
      status = SecItemAdd(q.get(), nullptr);
    }
    // Checks whichever call ran last, the update or the add.
    if (status != errSecSuccess) fail("store an item", status);
  }

  bool delete_password(const std::string& service, const std::string& user) override {
    CfRef<CFStringRef> s(cf_string(service));
    CfRef<CFStringRef> a(cf_string(user));
    CfRef<CFMutableDictionaryRef> q(item_query(s.get(), a.get()));
    const OSStatus status = SecItemDelete(q.get());
    // Nothing to delete is reported as false, not as an error, so deleting twice gives true and
    // then false.
    if (status == errSecItemNotFound) return false;
    if (status != errSecSuccess) fail("delete an item", status);
    return true;
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_macos_keychain_store() { return std::make_unique<MacKeychainStore>(); }

#else

std::unique_ptr<CredentialStore> make_macos_keychain_store() {
  // Throws instead of returning null, so a caller that gets a pointer back can use it without a
  // check.
  throw std::runtime_error("The macOS keychain exists only on macOS.");
}

#endif

}  // namespace zelko
