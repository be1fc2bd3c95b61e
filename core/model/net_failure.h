// Why a network request failed, in the author's words.
//
// libcurl reports failures in English ("Could not resolve host: …"). Every
// message that reaches the author starts with a Chinese account of what
// went wrong; libcurl's own text follows in brackets as the detail a
// helper or a bug report needs. Used by the model transport and the
// updater, each of which adds its own advice after it.
#pragma once

#include <string>

namespace qn {

// "找不到该服务器，域名无法解析（Could not resolve host: x）": the phrase for
// libcurl's result code, then the detail when there is one.
std::string netFailureReason(int curlCode, const std::string& detail);

}  // namespace qn
