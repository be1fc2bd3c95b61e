// The secret store's cipher on Windows: the Data Protection API, bound to
// the current Windows user.
#include "services/secret_cipher.h"

#include <windows.h>
#include <dpapi.h>

#include "kernel/app_info.h"  // kAppName
#include "platform/win/win_text.h"

namespace qn {

// configDir is unused because DPAPI binds the blob to the current Windows user's logon
// credentials. The description is stored inside the blob, and the const_cast only satisfies
// DATA_BLOB's pointer type.
Result<std::string> sealSecret(const std::filesystem::path&, const std::string& plain) {
  const std::wstring description = win::widen(kAppName);
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, description.c_str(), nullptr, nullptr, nullptr, 0, &out)) {
    return err(win::lastErrorText());
  }
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The system allocates the output buffer; it is copied, then released with LocalFree.
  LocalFree(out.pbData);
  return blob;
}

Result<std::string> openSecret(const std::filesystem::path&, const std::string& blob) {
  DATA_BLOB in{static_cast<DWORD>(blob.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
  DATA_BLOB out{};
  wchar_t* description = nullptr;
  // Like sealing, this passes no entropy and flags 0. The stored description comes back in a
  // system allocation that is freed below.
  if (!CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, 0, &out)) {
    return err(win::lastErrorText());
  }
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The system's copy of the plain text is wiped before its buffer is released.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  if (description != nullptr) LocalFree(description);
  return plain;
}

}  // namespace qn
