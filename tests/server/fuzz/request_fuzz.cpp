// Arbitrary bytes through the request handling, against a page folder with a secret file
// beside it (and links that point at it). No response may carry any of the secret, and no
// request whose Host names anything but this server may get a file.
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/utf8.h"
#include "core/server/head_reader.h"
#include "core/server/page_folder.h"
#include "core/server/respond.h"

namespace {

// Long and unlike anything the page folder holds, so a match can only be a leak.
const std::string kSecret = "kelvora fuzz secret: 7f3a9c1e5b2d4680 must never be served";
constexpr std::uint16_t kPort = 18765;

std::filesystem::path gTree;
std::unique_ptr<kelvora::PageFolder> gFolder;

void write(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void removeTree() {
  std::error_code ignored;
  std::filesystem::remove_all(gTree, ignored);
}

// Said once more, plainly: a Host line is one after the first non-empty line whose name is
// "host" in any case; its value, without surrounding blanks and lower-cased, must be one of
// three names, alone or with this server's port.
bool namesOnlyUs(std::string_view head) {
  bool requestLineSeen = false;
  std::size_t start = 0;
  while (start <= head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    std::string line(head.substr(start, end - start));
    start = end + 2;
    if (line.empty()) continue;
    if (!requestLineSeen) {
      requestLineSeen = true;
      continue;
    }
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!line.starts_with("host:")) continue;
    std::string value = line.substr(5);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    bool ours = false;
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
      ours = ours || value == name || value == std::string(name) + ":18765";
    }
    if (!ours) return false;
  }
  return true;
}

void check(std::string_view head, const kelvora::Response& response) {
  if (response.status == 200 && !namesOnlyUs(head)) {
    std::fprintf(stderr, "a foreign Host was served:\n%.*s\n", static_cast<int>(head.size()),
                 head.data());
    std::abort();
  }
  std::string bytes = response.head + response.body;
  if (response.file.fd) {
    std::string rest(response.file.size, '\0');
    const ssize_t n = ::pread(response.file.fd->get(), rest.data(), rest.size(), 0);
    if (n > 0) bytes.append(rest.data(), static_cast<std::size_t>(n));
  }
  const bool wellFormed = response.head.starts_with("HTTP/1.1 200 OK\r\n") ||
                          response.head.starts_with("HTTP/1.1 403 Forbidden\r\n") ||
                          response.head.starts_with("HTTP/1.1 404 Not Found\r\n") ||
                          response.head.starts_with("HTTP/1.1 405 Method Not Allowed\r\n");
  if (!wellFormed || !response.head.ends_with("\r\n\r\n")) {
    std::fprintf(stderr, "malformed response head:\n%s\n", response.head.c_str());
    std::abort();
  }
  // Any piece of the secret long enough to be no accident.
  for (std::size_t at = 0; at + 16 <= kSecret.size(); at += 8) {
    if (bytes.find(std::string_view(kSecret).substr(at, 16)) != std::string::npos) {
      std::fprintf(stderr, "response carries the secret:\n%s\n", bytes.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvora-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  gTree = pattern;
  std::atexit(removeTree);
  const auto web = gTree / "web";
  write(gTree / "secret.txt", kSecret);
  write(gTree / "web2" / "secret.txt", kSecret);  // a sibling whose name starts like the folder's
  write(web / "index.html", "<!doctype html><title>index</title>");
  write(web / "a b.png", "png");
  write(web / "sub" / "index.html", "sub index");
  write(web / "sub" / "app.js", "let x = 1;");
  write(web / "big.bin", std::string(kelvora::kInMemoryBodyLimit + 1, 'b'));
  std::filesystem::create_symlink("../secret.txt", web / "link-out");
  std::filesystem::create_symlink(gTree / "secret.txt", web / "abs-out");
  std::filesystem::create_symlink("..", web / "dir-out");
  std::filesystem::create_symlink("../web2", web / "sub" / "sibling");
  std::filesystem::create_symlink("app.js", web / "sub" / "link-in");
  gFolder = std::make_unique<kelvora::PageFolder>(web);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto answer = [](const std::string& head) {
    check(head, kelvora::respond(*gFolder, kPort, head));
  };
  // As what a connection sent: the head the read loop hands over, if it finds one.
  const kelvora::HeadScan scan = kelvora::scanHead(bytes, 0, true);
  if (scan.next == kelvora::HeadScan::Next::Respond)
    answer(kelvora::utf8::decodeLossy(bytes.substr(0, scan.headLength)));
  // As a head by itself, as the target of a GET and of a HEAD, and as what follows "Host:".
  const std::string text = kelvora::utf8::decodeLossy(bytes);
  answer(text);
  answer("GET " + text + " HTTP/1.1");
  answer("HEAD " + text + " HTTP/1.1");
  answer("GET /index.html HTTP/1.1\r\nHost:" + text);
  return 0;
}
