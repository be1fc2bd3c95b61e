/*
 * Reads the current user's Internet Settings registry key for ProxyEnable and ProxyServer and
 * hands both to deriveProxy. ProxyEnable must be a 4-byte double word in either byte order.
 * ProxyServer is read only when the flag equals 1, in two queries: one for its size, then one into
 * a buffer sized from it. The key is closed before deriving.
 */
#include "host/proxy_source.h"

#include <windows.h>

#include <vector>

#include "host/proxy.h"
#include "platform/win/win_text.h"

namespace qn {

namespace {

constexpr const wchar_t* kInternetSettings =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// ProxyEnable as a 4-byte double word, either byte order; nothing when
// missing or of another type or size.
std::optional<int> readEnable(HKEY key) {
  DWORD type = 0;
  // A value of 5 to 8 bytes is read and then refused by the size check, while a larger one fails
  // the query.
  unsigned char bytes[8] = {};
  DWORD size = sizeof bytes;
  if (RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, bytes, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (size != 4) return std::nullopt;
  if (type == REG_DWORD) {
    // For example, bytes 01 00 00 00 give 1.
    return static_cast<int>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24));
  }
  if (type == REG_DWORD_BIG_ENDIAN) {
    return static_cast<int>(bytes[3] | (bytes[2] << 8) | (bytes[1] << 16) | (bytes[0] << 24));
  }
  return std::nullopt;
}

std::optional<std::string> readServer(HKEY key) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, L"ProxyServer", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // The extra element, zeroed again after the read, ends the string even when the stored value has
  // no terminator.
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, L"ProxyServer", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                       &got) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  buf.back() = L'\0';
  return win::narrow(buf.data());
}

}  // namespace

std::optional<std::string> systemProxy() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const auto enable = readEnable(key);
  const auto server = enable && *enable == 1 ? readServer(key) : std::nullopt;
  RegCloseKey(key);
  if (!enable || !server) return std::nullopt;
  return deriveProxy(*enable, *server);
}

void applySystemProxy() {
  if (auto address = systemProxy()) applyProxyEnv(*address);
}

}  // namespace qn
