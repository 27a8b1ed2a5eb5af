#include "core/connect_policy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace twinbay {
namespace {

std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// The host and port of "host[:port]" or "[v6 address][:port]".
AddressFault ReadAuthority(const std::string& authority, FileSystemTarget& place, std::string* badPort) {
  std::string host = authority, port;
  bool hasPort = false;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return AddressFault::Brackets;
    host = authority.substr(1, close - 1);
    hasPort = close + 1 < authority.size() && authority[close + 1] == ':';
    if (hasPort) port = authority.substr(close + 2);
  } else if (const size_t colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    hasPort = true;
  }
  if (hasPort && !ReadPort(port, place.port)) {
    if (badPort) *badPort = port;
    return AddressFault::Port;
  }
  place.host = host;
  return host.empty() ? AddressFault::NoServer : AddressFault::None;
}

}  // namespace

bool ReadPort(const std::string& text, int& port) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < 1 || v > 65535) return false;
  port = static_cast<int>(v);
  return true;
}

AddressFault ReadAddress(const std::string& address, ConnectTarget& t, std::string* badPort) {
  t = ConnectTarget();
  std::string rest;
  bool matched = false;
  for (const auto& [scheme, protocol] :
       {std::pair{"ftp://", FsProtocol::Ftp}, std::pair{"ftps://", FsProtocol::FtpTlsImplicit},
        std::pair{"ftpes://", FsProtocol::FtpTlsExplicit}, std::pair{"sftp://", FsProtocol::Sftp}}) {
    if (!StartsWithNoCase(address, scheme)) continue;
    rest = address.substr(std::string(scheme).size());
    t.place.protocol = protocol;
    t.place.port = DefaultPort(protocol);
    t.tlsFromScheme = protocol == FsProtocol::FtpTlsImplicit || protocol == FsProtocol::FtpTlsExplicit;
    matched = true;
    break;
  }
  if (!matched) return AddressFault::Scheme;
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  t.path = slash == std::string::npos ? "" : PercentDecode(rest.substr(slash));
  if (const size_t at = authority.rfind('@'); at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    if (userInfo.find(':') != std::string::npos) return AddressFault::PasswordInAddress;
    t.place.user = PercentDecode(userInfo);
    authority = authority.substr(at + 1);
  }
  t.anonymous = t.place.user.empty() && t.place.protocol != FsProtocol::Sftp;
  return ReadAuthority(authority, t.place, badPort);
}

bool RecordTarget(const CConnectionProperties& record, const std::string& promptedPassword,
                  FileSystemTarget& target, std::string& problem) {
  target = FileSystemTarget();
  if (!RecordProtocol(record, target.protocol)) {
    problem = record.protocol != 0 ? "The connection asks for a protocol (" + std::to_string(record.protocol) +
                                         ") that this version does not know."
                                   : "The connection asks for a TLS mode (" + std::to_string(record.tlsMode) +
                                         ") that this version does not know.";
    return false;
  }
  target.host = record.host;
  target.port = record.port;
  const bool sftp = target.protocol == FsProtocol::Sftp;
  if (sftp || (!record.anonymous && !record.userName.empty())) {
    if (PasswordInKeyring(record) && record.keyringHeld.empty()) {
      // Never an empty password in place of one the keyring did not give.
      problem = "The password is kept in the desktop keyring and was not read from it.";
      return false;
    }
    target.user = record.userName;
    target.password = record.password.empty() ? promptedPassword : record.password;
  }
  if (sftp) target.keyFile = record.keyFile;
  // Plain FTP has no certificate to pin.
  if (target.protocol != FsProtocol::Ftp) target.pin = PinField(record);
  return true;
}

bool KeyFileNeedsPassphrase(const std::string& keyFile) {
  std::string text, error;
  if (!ReadConnectionsFile(keyFile, text, error)) return false;
  if (text.find("ENCRYPTED") != std::string::npos) return true;
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  const size_t at = text.find(begin);
  if (at == std::string::npos) return false;
  // The start of the key: "openssh-key-v1\0", then the cipher's name as a
  // 32-bit length and its bytes.
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = at + begin.size(); i < text.size() && bytes.size() < 64; ++i) {
    const size_t v = kAlphabet.find(text[i]);
    if (text[i] == '-' || text[i] == '=') break;
    if (v == std::string::npos) continue;  // line breaks
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if ((count += 6) >= 8) bytes += static_cast<char>((bits >> (count -= 8)) & 0xFF);
  }
  const std::string magic("openssh-key-v1\0", 15);
  if (bytes.compare(0, magic.size(), magic) != 0 || bytes.size() < magic.size() + 4) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + magic.size());
  const uint32_t n = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  return bytes.compare(magic.size() + 4, n, "none") != 0;
}

bool RecordTarget(const CConnectionProperties& record, const std::string& promptedPassword, ConnectTarget& target,
                  std::string& problem) {
  target = ConnectTarget();
  if (!RecordTarget(record, promptedPassword, target.place, problem)) return false;
  target.anonymous = target.place.user.empty() && target.place.protocol != FsProtocol::Sftp;
  target.path = record.remotePath;
  target.serverOffset = GetServerOffset(record);
  return true;
}

SecretsToAsk SecretsBeforeConnect(const ConnectTarget& target) {
  const FileSystemTarget& p = target.place;
  SecretsToAsk ask;
  if (p.protocol == FsProtocol::Sftp) {
    const char* agent = std::getenv("SSH_AUTH_SOCK");
    ask.password = p.password.empty() && p.keyFile.empty() && !(agent && *agent);
    ask.passphrase = KeyFileNeedsPassphrase(p.keyFile);
  } else {
    ask.password = p.password.empty() && !target.anonymous;
  }
  return ask;
}

ConnectQuestion QuestionAfter(const FileSystemTarget& tried, const OpenFailure& failure) {
  const bool fingerprint = !failure.fingerprint.empty();
  switch (failure.kind) {
    case OpenFailureKind::UntrustedCertificate:
      return fingerprint ? ConnectQuestion::TrustCertificate : ConnectQuestion::None;
    case OpenFailureKind::UnknownHostKey: return fingerprint ? ConnectQuestion::TrustHostKey : ConnectQuestion::None;
    case OpenFailureKind::SignIn:
      return tried.protocol == FsProtocol::Sftp && tried.password.empty() ? ConnectQuestion::Password
                                                                           : ConnectQuestion::None;
    default: return ConnectQuestion::None;
  }
}

const std::string& PinField(const CConnectionProperties& record) {
  return record.protocol == 1 ? record.hostKey : record.pinnedFingerprint;
}

std::string& PinField(CConnectionProperties& record) {
  return record.protocol == 1 ? record.hostKey : record.pinnedFingerprint;
}

bool TrustOnRecord(CConnectionProperties& record, const std::string& pin) {
  std::string& field = PinField(record);
  if (field == pin) return false;
  field = pin;
  return true;
}

void Wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  // The bytes must be overwritten although the string is emptied next.
  asm volatile("" : : "r"(secret.data()) : "memory");
  secret.clear();
}

PassphraseQuestion PassphraseOnce(std::string& typed) {
  struct Held {
    std::mutex m;
    std::string text;
    bool given = false;
    ~Held() { Wipe(text); }
  };
  auto held = std::make_shared<Held>();
  held->text.reserve(typed.size());
  held->text.assign(typed);
  Wipe(typed);
  return [held](const std::string&) {
    std::lock_guard lock(held->m);
    std::optional<std::string> answer;
    if (!held->given) answer.emplace(held->text);
    held->given = true;
    Wipe(held->text);
    return answer;
  };
}

void ForgetPassphrase(PassphraseQuestion& question) {
  if (question)
    if (std::optional<std::string> unused = question({})) Wipe(*unused);
  question = nullptr;
}

}  // namespace twinbay
