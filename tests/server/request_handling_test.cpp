// The request handling that needs no socket: head scanning, text decoding, target resolution,
// content types, response heads and the confined file opening.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/base/utf8.h"
#include "core/server/head_reader.h"
#include "core/server/page_folder.h"
#include "core/server/request_target.h"
#include "core/server/respond.h"
#include "core/server/wire_format.h"
#include "tests/server/server_test_support.h"

namespace kelvora {
namespace {

// scanHead looks for the blank line that ends a head first. Only when there is none does it weigh
// the end of the stream or the size of the buffer, and either of those gives Close. Swapping that
// order would drop a complete request whose sender has already stopped sending, or one whose last
// read ran past the limit.
TEST(HeadScan, FindsTheTerminatorBeforeHonouringEndOfStreamOrLimit) {
  using Next = HeadScan::Next;
  const std::string atLimit(kHeadLimit, 'a');
  // The limit is inclusive: kHeadLimit bytes without a terminator still read on, and one byte more
  // closes.
  const std::string overLimit(kHeadLimit + 1, 'a');
  struct Case {
    const char* name;
    std::string buffer;
    // How far an earlier call has searched. The scan must step back up to three bytes from here,
    // since the four-byte terminator can straddle two reads. In "GET /\r\n\r\n" it starts at 5;
    // with 8 bytes already searched only the final LF is new, yet the answer must still be 5.
    std::size_t searchedUpTo;
    bool ended;
    Next next;
    // Counts the bytes before the terminator, not the terminator itself: "GET / HTTP/1.1" gives
    // 14.
    std::size_t headLength;
  };
  const Case cases[] = {
      {"empty read", "", 0, false, Next::ReadMore, 0},
      {"terminator alone", "\r\n\r\n", 0, false, Next::Respond, 0},
      {"whole head", "GET / HTTP/1.1\r\n\r\nbody", 0, false, Next::Respond, 14},
      {"last byte just arrived", "GET /\r\n\r\n", 8, false, Next::Respond, 5},
      {"terminator split 3+1", "GET /\r\n\r\n", 8, false, Next::Respond, 5},
      {"terminator split 1+3", "GET /\r\n\r\n", 6, false, Next::Respond, 5},
      {"first of two terminators", "A\r\n\r\nB\r\n\r\n", 0, false, Next::Respond, 1},
      {"terminator with end of stream", "GET /\r\n\r\n", 0, true, Next::Respond, 5},
      {"line and one CR LF, then end", "GET / HTTP/1.1\r\n", 0, true, Next::Close, 0},
      {"bare LFs are no terminator", "GET /\n\n", 0, false, Next::ReadMore, 0},
      {"65536 bytes read on", atLimit, kHeadLimit - kReadSize, false, Next::ReadMore, 0},
      {"65537 bytes closed", overLimit, kHeadLimit - kReadSize, false, Next::Close, 0},
      {"over the limit but terminated", overLimit + "\r\n\r\n", kHeadLimit - 10, false,
       Next::Respond, kHeadLimit + 1},
  };
  for (const Case& c : cases) {
    const HeadScan scan = scanHead(c.buffer, c.searchedUpTo, c.ended);
    EXPECT_EQ(scan.next, c.next) << c.name;
    // The length means something only with Respond; the zeros in the other rows are not compared.
    if (c.next == Next::Respond) {
      EXPECT_EQ(scan.headLength, c.headLength) << c.name;
    }
  }
}

// The number of replacements follows how far a sequence was valid. E2 82 is a good start cut
// short, so it gives one. C0 can start nothing, so it and AF give one each. After ED the byte A0
// is not allowed, so ED, A0 and 80 give three.
TEST(Utf8, DecodingReplacesEachIllFormedSequence) {
  // The literals are split before "b" because a hex escape takes every hex digit that follows, and
  // "\xFFb" would be read as one escape.
  const std::pair<std::string, std::string> cases[] = {
      {"GET /", "GET /"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/" never becomes "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(utf8::decodeLossy(bytes), text) << bytes;
}

// An escape that is cut short or not hexadecimal fails the whole text, and so does a result that
// is not UTF-8: in %C3%28 the byte C3 needs a continuation byte and 28 is "(". A plus sign stays a
// plus sign. Escaped dots and slashes come out as real ones, so ".." can be judged only after
// decoding.
TEST(PercentDecode, DecodesEscapesAndRejectsMalformedOnesAndInvalidUtf8) {
  // The expected value for %00 is given its length, 2, because a plain literal would end at the
  // NUL. The NUL passes through here and has to be refused when the file is opened.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/a%20b.png", "/a b.png"},
      {"/a+b", "/a+b"},
      {"/%2e%2E/x", "/../x"},
      {"/a%2Fb", "/a/b"},
      {"/%C3%A9", "/\xC3\xA9"},
      {"/%zz", std::nullopt},
      {"/%", std::nullopt},
      {"/%4", std::nullopt},
      {"/%C3%28", std::nullopt},
      {"/%FF", std::nullopt},
      {"/%00", std::string("/\0", 2)},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(percentDecode(text), decoded) << text;
}

// This works on the text alone, without looking at the disk. In "/a/./b//c/../d" the ".." takes
// back "c", leaving "/a/b/d". A ".." at the root has nothing to take back and vanishes, and a
// trailing slash is lost, though resolveTarget still tells "/sub/" from "/sub".
TEST(Standardise, DropsEmptyAndDotComponentsAndResolvesDotDot) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a/./b//c/../d", "/a/b/d"}, {"/a/b/", "/a/b"}, {"/a/..", "/"},
      {"/../../x", "/x"},           {"/", "/"},        {"/a/...", "/a/..."},
  };
  for (const auto& [path, standardised] : cases) EXPECT_EQ(standardise(path), standardised) << path;
}

// The folder is only a string here and need not exist. The target loses its query and its first
// character, whatever that is, then is decoded, joined to the folder and standardised before the
// inside check. So "/sub%2F..%2F..%2Fx" becomes /srv/x and is outside. The check must respect the
// component boundary, since /srv/web2/x also starts with "/srv/web". A target that cannot be
// decoded falls back to the index page.
TEST(ResolveTarget, MapsRequestLinesToFilesInsideTheFolder) {
  using Kind = RequestTarget::Kind;
  struct Case {
    std::string head;
    Kind kind;
    std::string path;
    bool headOnly = false;
  };
  // Empty pieces before a "?" are skipped: "?" leaves nothing and gives the index page, while "?x"
  // leaves "x", which loses its first character and names the folder itself, hence outside.
  const Case cases[] = {
      {"GET / HTTP/1.1", Kind::File, "/srv/web/index.html"},
      {"GET /index.html?v=2 HTTP/1.1", Kind::File, "/srv/web/index.html"},
      {"GET /?x=1 HTTP/1.1", Kind::File, "/srv/web/index.html"},
      {"GET ? HTTP/1.1", Kind::File, "/srv/web/index.html"},
      {"GET ??a/b HTTP/1.1", Kind::File, "/srv/web/b"},  // "a/b" loses its first character
      {"GET    /a.txt    HTTP/1.1   ", Kind::File, "/srv/web/a.txt"},
      {"GET /a.txt", Kind::File, "/srv/web/a.txt"},
      {"GET /a.txt HTTP/1.1 extra", Kind::File, "/srv/web/a.txt"},
      {"\r\n\r\nGET /a.txt HTTP/1.1\r\nHost: localhost:18765\r\nRange: bytes=0-1", Kind::File,
       "/srv/web/a.txt"},
      // A foreign Host is refused before anything else is looked at.
      {"GET /a.txt HTTP/1.1\r\nHost: evil.example:18765", Kind::ForeignHost, ""},
      {"POST /../x HTTP/1.1\r\nHost: evil.example:18765", Kind::ForeignHost, ""},
      {"HEAD /a.txt HTTP/1.1", Kind::File, "/srv/web/a.txt", true},
      {"GET /sub/ HTTP/1.1", Kind::File, "/srv/web/sub/index.html"},
      {"GET /sub HTTP/1.1", Kind::File, "/srv/web/sub"},
      {"GET /a%20b.png HTTP/1.1", Kind::File, "/srv/web/a b.png"},
      {"GET /a#b HTTP/1.1", Kind::File, "/srv/web/a#b"},
      {"GET /x/../a.txt HTTP/1.1", Kind::File, "/srv/web/a.txt"},
      {"GET /a%2Fb HTTP/1.1", Kind::File, "/srv/web/a/b"},
      {"GET /%zz HTTP/1.1", Kind::File, "/srv/web/index.html"},
      {"GET /%C3%28 HTTP/1.1", Kind::File, "/srv/web/index.html"},
      {"GET \xC3\xA9/a.txt HTTP/1.1", Kind::File, "/srv/web/a.txt"},  // one character, two bytes
      {"GET /../x HTTP/1.1", Kind::OutsideFolder, ""},
      {"GET /%2e%2e/x HTTP/1.1", Kind::OutsideFolder, ""},
      {"GET /sub%2F..%2F..%2Fx HTTP/1.1", Kind::OutsideFolder, ""},
      {"GET /../web2/x HTTP/1.1", Kind::OutsideFolder, ""},  // a sibling sharing the prefix
      {"GET /.. HTTP/1.1", Kind::OutsideFolder, ""},
      {"GET . HTTP/1.1", Kind::OutsideFolder, ""},  // the folder itself
      {"GET ?x HTTP/1.1", Kind::OutsideFolder, ""},
      {"HEAD /../x HTTP/1.1", Kind::OutsideFolder, "", true},
      {"", Kind::NotAllowed, ""},
      {"GET", Kind::NotAllowed, ""},
      {"GET\t/ HTTP/1.1", Kind::NotAllowed, ""},
      {"get / HTTP/1.1", Kind::NotAllowed, ""},
      {"POST / HTTP/1.1", Kind::NotAllowed, ""},
      {"OPTIONS * HTTP/1.1", Kind::NotAllowed, ""},
      {"GET\r\n/ HTTP/1.1", Kind::NotAllowed, ""},  // the target is not on the request line
  };
  for (const Case& c : cases) {
    const RequestTarget target = resolveTarget("/srv/web", 18765, c.head);
    EXPECT_EQ(target.kind, c.kind) << c.head;
    EXPECT_EQ(target.path, c.path) << c.head;
    // A refused method makes no promise about headOnly. The other kinds do, so a refused HEAD is
    // still known to want no body.
    if (c.kind != Kind::NotAllowed) {
      EXPECT_EQ(target.headOnly, c.headOnly) << c.head;
    }
  }
}

// One foreign Host line is enough to refuse, wherever it stands among good ones, while a head with
// no Host line passes. A browser puts the name from the page's address in Host, so a foreign name
// that resolves to the loopback address is still told apart here.
TEST(HostIsOurs, AcceptsOnlyLoopbackNamesWithTheServersPortOrNone) {
  // The port is compared as text, not as a number, so "+18765" and "018765" fail although they
  // have the same value. An empty port after the colon fails too, as does the IPv6 address without
  // brackets. Field names must match whole: "Hostname" and "X-Forwarded-Host" do not count.
  const std::pair<std::string, bool> cases[] = {
      {"GET / HTTP/1.1", true},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:18765", true},
      {"GET / HTTP/1.1\r\nhost: LocalHost:18765", true},
      {"GET / HTTP/1.1\r\nHOST: [::1]:18765", true},
      {"GET / HTTP/1.1\r\nHost: \t localhost:18765 \t\r\nAccept: */*", true},
      {"GET / HTTP/1.1\r\nX-Forwarded-Host: evil.example\r\nHostname: evil.example", true},
      {"GET / HTTP/1.1\r\nHost: localhost:18765\r\nHost: localhost:18765", true},
      // A name without a port, as hand-written clients send it.
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1", true},
      {"GET / HTTP/1.1\r\nHost: LOCALHOST", true},
      {"GET / HTTP/1.1\r\nHost: [::1]", true},
      {"GET / HTTP/1.1\r\nHost: localhost\r\nHost: 127.0.0.1:18765", true},
      {"GET / HTTP/1.1\r\nHost: evil.example", false},
      {"GET / HTTP/1.1\r\nHost: ::1", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example", false},
      {"GET / HTTP/1.1\r\nHost: evil.example:18765", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1.nip.example:18765", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.2:18765", false},
      {"GET / HTTP/1.1\r\nHost: localhost.:18765", false},
      {"GET / HTTP/1.1\r\nHost: [0:0:0:0:0:0:0:1]:18765", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:18766", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:80", false},
      {"GET / HTTP/1.1\r\nHost: [::1]:0", false},
      {"GET / HTTP/1.1\r\nHost: localhost:", false},
      {"GET / HTTP/1.1\r\nHost: localhost:+18765", false},
      {"GET / HTTP/1.1\r\nHost: localhost:018765", false},
      {"GET / HTTP/1.1\r\nHost: localhost:18765:18765", false},
      {"GET / HTTP/1.1\r\nHost: localhost:18765, evil.example", false},
      {"GET / HTTP/1.1\r\nHost: localhost 18765", false},
      {"GET / HTTP/1.1\r\nHost:", false},
      {"GET / HTTP/1.1\r\nHost: localhost:18765\r\nHost: evil.example:18765", false},
      {"GET / HTTP/1.1\r\nAccept: */*\r\nhOsT: evil.example:18765", false},
  };
  for (const auto& [head, ours] : cases) EXPECT_EQ(hostIsOurs(head, 18765), ours) << head;
  // The port that counts is the one asked about.
  EXPECT_TRUE(hostIsOurs("GET / HTTP/1.1\r\nHost: localhost", 80));
  EXPECT_TRUE(hostIsOurs("GET / HTTP/1.1\r\nHost: 127.0.0.1:80", 80));
  EXPECT_FALSE(hostIsOurs("GET / HTTP/1.1\r\nHost: 127.0.0.1:18765", 80));
}

// Only the text after the last dot of the last component decides, so "a.tar.Js" is looked up as
// "js" and none of these paths needs to exist. Everything outside the table is
// application/octet-stream, and as responseHead sends nosniff, a browser will not guess a better
// type.
TEST(ContentType, FollowsTheTableByLowerCasedExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/w/a.html", "text/html; charset=utf-8"},
      {"/w/a.js", "text/javascript; charset=utf-8"},
      {"/w/a.mjs", "text/javascript; charset=utf-8"},
      {"/w/a.css", "text/css; charset=utf-8"},
      {"/w/a.json", "application/json; charset=utf-8"},
      {"/w/a.png", "image/png"},
      {"/w/A.PNG", "image/png"},
      {"/w/a.jpg", "image/jpeg"},
      {"/w/a.jpeg", "image/jpeg"},
      {"/w/a.webp", "image/webp"},
      {"/w/a.svg", "image/svg+xml"},
      {"/w/a.woff2", "font/woff2"},
      {"/w/a.wasm", "application/wasm"},
      {"/w/a.tar.Js", "text/javascript; charset=utf-8"},
      {"/w/a.htm", "application/octet-stream"},
      {"/w/a.gif", "application/octet-stream"},
      {"/w/a.ico", "application/octet-stream"},
      {"/w/a.txt", "application/octet-stream"},
      {"/w/a.map", "application/octet-stream"},
      {"/w/README", "application/octet-stream"},
      {"/w.html/README", "application/octet-stream"},  // only the last component counts
      {"/w/a.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(contentTypeFor(path), type) << path;
}

TEST(ResponseHead, HasTheFixedHeadersInOrder) {
  EXPECT_EQ(
      responseHead(404, "text/plain", 9),
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
      "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
  // The length is larger than 32 bits can hold, so a narrower integer anywhere on the way would
  // show here.
  EXPECT_EQ(
      responseHead(200, "image/png", 1234567890123),
      "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1234567890123\r\n"
      "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(
      responseHead(403, "text/plain", 0),
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
      "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reasonPhrase(405), "Method Not Allowed");
  // A status without a phrase of its own reads "OK", so a new error status needs its phrase added
  // as well.
  EXPECT_EQ(reasonPhrase(500), "OK");
}

// Symbolic links are followed, but the opened file must lie below the folder's own real
// location; the folder itself may be reached through a link.
TEST(PageFolder, OpensOnlyRegularFilesWhoseRealLocationIsInside) {
  testing::TempTree tree;
  tree.write("secret.txt", "secret");
  tree.write("web/a.txt", "a");
  tree.write("web/sub/b.txt", "b");
  const auto web = tree.path() / "web";
  std::filesystem::create_symlink("a.txt", web / "link-in");
  std::filesystem::create_symlink(web / "sub", web / "abs-dir-in");
  // A relative link target is resolved from the directory that holds the link, so this one leads
  // out of web to the file beside it.
  std::filesystem::create_symlink("../secret.txt", web / "link-out");
  std::filesystem::create_symlink(tree.path() / "secret.txt", web / "abs-link-out");
  std::filesystem::create_symlink("..", web / "dir-out");
  std::filesystem::create_symlink("missing", web / "dangling");
  std::filesystem::create_symlink(web, tree.path() / "web-link");
  // A plain open of a FIFO for reading waits until someone writes, so the "fifo" row also requires
  // that the opening does not hang.
  ASSERT_EQ(::mkfifo((web / "fifo").c_str(), 0600), 0);

  // Three spellings of the same folder: its path, a link to it, and a path with "." and ".." in
  // it.
  for (const auto& root :
       {web, tree.path() / "web-link", tree.path() / "." / "web" / "sub" / ".."}) {
    const PageFolder folder(root);
    const std::string& base = folder.root();
    // The root is tidied as text but links in it are kept. Through web-link the base therefore
    // differs from where the files really are, and containment has to be judged between real
    // locations, not against this string.
    EXPECT_EQ(base, standardise(root.string()));
    struct Case {
      const char* relative;
      bool opens;
    };
    const Case cases[] = {
        {"a.txt", true},
        {"link-in", true},
        {"abs-dir-in/b.txt", true},
        {"sub/b.txt", true},
        {"link-out", false},
        {"abs-link-out", false},
        {"dir-out/secret.txt", false},
        {"dangling", false},
        {"missing", false},
        {"sub", false},
        {"fifo", false},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(folder.open(base + "/" + c.relative).file.has_value(), c.opens)
          << root << " " << c.relative;
    }
    // The 11 bytes are "/a.txt", a NUL and ".png". System calls stop at the NUL and would open
    // a.txt, while contentTypeFor would see a .png.
    EXPECT_FALSE(folder.open(base + std::string("/a.txt\0.png", 11)).file.has_value());
  }
}

// Files stay open between requests, yet every answer is what opening the path now would give.
TEST(PageFolder, FileKeptOpenIsUsedOnlyWhileThePathStillLeadsToIt) {
  testing::TempTree tree;
  tree.write("secret.txt", "secret");
  const auto web = tree.path() / "web";
  // The folder does not exist yet; the first write below creates it. The constructor must accept
  // that.
  const PageFolder folder(web);
  // Goes through respond, so resolving, opening and reading are tested together. The files must
  // stay small: one above kInMemoryBodyLimit would come back as an empty string.
  const auto body = [&](const std::string& target) {
    const Response response = respond(folder, 18765, "GET " + target + " HTTP/1.1");
    return response.status == 200 ? response.body : std::to_string(response.status);
  };

  tree.write("web/a.txt", "one");
  EXPECT_EQ(body("/a.txt"), "one");
  // Writing over keeps the same file but changes its size from 3 to 11 bytes, so a remembered size
  // would cut the answer to "two".
  tree.write("web/a.txt", "two, longer");  // same file, written over
  EXPECT_EQ(body("/a.txt"), "two, longer");
  tree.write("web/new.txt", "three");
  // A descriptor of the replaced file would still read the old text, so the kept file has to be
  // compared with what the path names now.
  std::filesystem::rename(web / "new.txt", web / "a.txt");  // another file in its place
  EXPECT_EQ(body("/a.txt"), "three");
  // A removed file also stays readable through an open descriptor, yet the answer must be 404.
  std::filesystem::remove(web / "a.txt");
  EXPECT_EQ(body("/a.txt"), "404");
  std::filesystem::create_symlink("../secret.txt", web / "a.txt");
  EXPECT_EQ(body("/a.txt"), "404");
  std::filesystem::remove(web / "a.txt");
  ASSERT_EQ(::mkfifo((web / "a.txt").c_str(), 0600), 0);
  EXPECT_EQ(body("/a.txt"), "404");
  std::filesystem::remove(web / "a.txt");
  // A regular file under the same name is served again, so the refusals before it must not be
  // remembered.
  tree.write("web/a.txt", "four");
  EXPECT_EQ(body("/a.txt"), "four");

  // More files than are kept open, each asked for twice.
  for (int round = 0; round < 2; ++round) {
    // The squares differ for every file, so an answer taken from the wrong kept file shows up:
    // file 7 must say 49. The second round changes nothing on disk and asks again for files that
    // may have been let go since.
    for (int i = 0; i < 100; ++i) {
      if (round == 0) tree.write("web/many/" + std::to_string(i), std::to_string(i * i));
      EXPECT_EQ(body("/many/" + std::to_string(i)), std::to_string(i * i)) << i;
    }
  }
}

TEST(Respond, ReadsSmallFilesIntoTheBodyAndLeavesLargeOnesToTheFile) {
  testing::TempTree tree;
  tree.write("web/small.js", "let x = 1;\n");
  // One byte past the limit is enough to keep the content out of memory.
  tree.write("web/large.bin", std::string(kInMemoryBodyLimit + 1, 'L'));
  const PageFolder folder(tree.path() / "web");

  const Response small = respond(folder, 18765, "GET /small.js HTTP/1.1");
  EXPECT_EQ(small.head, responseHead(200, "text/javascript; charset=utf-8", 11));
  EXPECT_EQ(small.body, "let x = 1;\n");
  // The content travels either in body or in file, not in both, so a small answer holds no
  // descriptor.
  EXPECT_FALSE(small.file.fd);

  const Response large = respond(folder, 18765, "GET /large.bin HTTP/1.1");
  EXPECT_EQ(large.head, responseHead(200, "application/octet-stream", kInMemoryBodyLimit + 1));
  EXPECT_TRUE(large.body.empty());
  EXPECT_TRUE(large.file.fd);
  EXPECT_EQ(large.file.size, kInMemoryBodyLimit + 1);

  // HEAD gets the very head a GET would, with the full Content-Length, but neither a body nor an
  // open file.
  const Response head = respond(folder, 18765, "HEAD /large.bin HTTP/1.1");
  EXPECT_EQ(head.head, large.head);
  EXPECT_TRUE(head.body.empty());
  EXPECT_FALSE(head.file.fd);
}

// With no descriptor left the file cannot be opened; that is no reason to call it missing.
TEST(Respond, OutOfDescriptorsGivesNoAnswerRatherThanNotFound) {
  testing::TempTree tree;
  tree.write("web/index.html", "index");
  const PageFolder folder(tree.path() / "web");
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  // open returns the lowest free number, so every number below it is taken. The limit is one more
  // than the highest number allowed: if this gives 5, a limit of 5 permits only 0 to 4, all in
  // use, and the next open fails.
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(lowestFree);
  rlimit tight = saved;
  // Only the soft limit is lowered, as raising it again up to the hard limit needs no privilege.
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Both answers are collected first and checked only after the limit is restored, so that nothing
  // the checks do can run short of descriptors.
  const Response starved = respond(folder, 18765, "GET /index.html HTTP/1.1");
  const Response starvedHead = respond(folder, 18765, "HEAD /index.html HTTP/1.1");
  ::setrlimit(RLIMIT_NOFILE, &saved);

  // Status 0 with an empty head means there is nothing to send, so a caller has to look at the
  // status first.
  EXPECT_EQ(starved.status, 0);
  EXPECT_EQ(starved.head, "");
  EXPECT_EQ(starvedHead.status, 0);
  // The same folder object serves the file once descriptors are available again, so the failure
  // left no trace in it.
  EXPECT_EQ(respond(folder, 18765, "GET /index.html HTTP/1.1").head,
            responseHead(200, "text/html; charset=utf-8", 5));
}

}  // namespace
}  // namespace kelvora
