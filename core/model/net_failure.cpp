/*
 * Turns a libcurl result code into the message shown to the author. It picks a fixed phrase for
 * the code and appends libcurl's detail text after it in full-width brackets.
 */
#include "model/net_failure.h"

#include <curl/curl.h>

namespace qn {

namespace {

// Many codes share one phrase: the TLS and certificate failures map to one phrase, and send,
// receive, empty reply, partial file and HTTP/2 breaks map to another. Any code not listed gets
// the generic phrase.
const char* phraseFor(int code) {
  // The int comes from callers that do not include curl, and the cast lets the CURLcode
  // enumerators serve as case labels.
  switch (static_cast<CURLcode>(code)) {
    case CURLE_COULDNT_RESOLVE_HOST: return "找不到该服务器，域名无法解析";
    case CURLE_COULDNT_RESOLVE_PROXY: return "找不到代理服务器，代理地址无法解析";
    case CURLE_COULDNT_CONNECT: return "服务器无法到达或拒绝连接";
    case CURLE_OPERATION_TIMEDOUT: return "连接超时";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return "安全连接建立失败，证书无效或连接被拦截";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return "连接中途断开";
    case CURLE_PROXY: return "代理服务器拒绝或中断了连接";
    case CURLE_TOO_MANY_REDIRECTS: return "服务器跳转次数过多";
    case CURLE_UNSUPPORTED_PROTOCOL: return "地址的协议不受支持，或跳转到了不安全的地址";
    case CURLE_URL_MALFORMAT: return "地址格式无效";
    case CURLE_WEIRD_SERVER_REPLY: return "服务器的回应无法识别";
    default: return "网络请求失败";
  }
}

}  // namespace

std::string netFailureReason(int curlCode, const std::string& detail) {
  std::string out = phraseFor(curlCode);
  // With an empty detail no brackets are added, so the phrase stands alone.
  if (!detail.empty()) out += "（" + detail + "）";
  return out;
}

}  // namespace qn
