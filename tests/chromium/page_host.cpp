// The host's half of the player page for the page's tests in Chromium: what the WebView2 player does with
// the shared web player code, without a window. The test (page_test.py) stands for the browser's events and
// asks this program, one request a line on standard input, one answer a line on standard output:
//   open                       the page is about to be loaded: its own files are served    -> ok
//   ready                      the page has run                                             -> ok
//   movie ID FILE              the movie FILE becomes the current one, rewritten for SetVariable
//                                                                     -> movie ID patched|unchanged
//   load ID                    the load message of the current movie ID; one fetch of it is answered
//                                                                     -> call JSON
//   setvar ID HEXNAME HEXVALUE the setVariable message (name and value hex-encoded UTF-8) -> call JSON
//   blank                      the blank message; no movie is current any more            -> call JSON
//   message JSON               a message from the page, read against the protocol's table
//                                                                     -> kind KIND | bad REASON
//   get METHOD PATH            the answer to a request for PATH on the origin
//                                                                     -> answer STATUS HEADERS FILE
// HEADERS is a JSON array of [name, value] pairs; FILE holds the body (a movie's bytes are written into
// the work folder). Fields are separated by tabs.
//   page_host PLAYER_DIR WORK_DIR ORIGIN RENDERER
// RENDERER is the emulator's renderer the host asks for ("canvas", as the WebKit player does; empty: the
// emulator's own choice).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "framework/Status.h"
#include "resources/FormLayout.h"
#include "webplayer/PageProtocol.h"
#include "webplayer/PageServer.h"
#include "webplayer/PlayerAssets.h"
#include "webplayer/SwfRewriter.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw kelo::Error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Host {
 public:
  Host(const fs::path& player_dir, fs::path work, std::string origin, const std::string& renderer)
      : assets_(kelo::LocatePlayerAssets({}, player_dir)),
        server_(assets_),
        work_(std::move(work)),
        origin_(std::move(origin)) {
    std::vector<std::string> fonts;
    for (const std::string& path : kelo::FontPaths(assets_)) fonts.push_back(origin_ + path);
    config_ = kelo::RuffleConfigJson(kelo::kPlayerSettings, origin_ + std::string(kelo::kRufflePath), fonts,
                                     renderer);
  }

  std::string Answer(const std::vector<std::string>& f) {
    const std::string& op = f[0];
    if (op == "open" && f.size() == 1) {
      server_.OpenPage();
      return "ok";
    }
    if (op == "ready" && f.size() == 1) {
      server_.PageReady();
      return "ok";
    }
    if (op == "movie" && f.size() == 3) return SetMovie(std::stoull(f[1]), f[2]);
    if (op == "load" && f.size() == 2) {
      const uint64_t id = std::stoull(f[1]);
      server_.ArmMovie();
      return "call\t" + kelo::PageCall("load", {{"id", static_cast<double>(id)},
                                                {"url", origin_ + kelo::MoviePath(id)},
                                                {"config", config_},
                                                {"readyCommand", std::string(kelo::kBridgeReadyCommand)},
                                                {"bridged", bridged_[id]},
                                                {"silent", silent_[id]}});
    }
    if (op == "setvar" && f.size() == 4) {
      return "call\t" + kelo::PageCall("setVariable", {{"id", static_cast<double>(std::stoull(f[1]))},
                                                       {"name", FromHex(f[2])},
                                                       {"value", FromHex(f[3])}});
    }
    if (op == "blank" && f.size() == 1) {
      server_.SetMovie(0);
      return "call\t" + kelo::PageCall("blank", {});
    }
    if (op == "message" && f.size() == 2) {
      kelo::Result<kelo::PageMessage> message = kelo::ReadPageMessage(f[1]);
      return message ? "kind\t" + message->kind() : "bad\t" + message.status().message();
    }
    if (op == "get" && f.size() == 3) return Get(f[1], f[2]);
    throw kelo::Error("unknown request: " + op);
  }

 private:
  std::string SetMovie(uint64_t id, const fs::path& file) {
    kelo::Result<kelo::RewrittenSwf> rewritten = kelo::RewriteSwf(ReadFile(file));
    if (!rewritten) throw kelo::Error(file.string() + ": " + rewritten.status().message());
    const fs::path body = work_ / ("movie-" + std::to_string(id) + ".swf");
    std::ofstream out(body, std::ios::binary);
    out.write(reinterpret_cast<const char*>(rewritten->bytes.data()),
              static_cast<std::streamsize>(rewritten->bytes.size()));
    if (!out.flush()) throw kelo::Error("cannot write " + body.string());
    movies_[id] = body;
    bridged_[id] = rewritten->outcome == kelo::SwfRewriteOutcome::Patched;
    silent_[id] = rewritten->silent;
    server_.SetMovie(id);
    return "movie\t" + std::to_string(id) + (bridged_[id] ? "\tpatched" : "\tunchanged");
  }

  std::string Get(const std::string& method, const std::string& path) {
    const kelo::ServedAnswer answer = server_.Resolve(method, path);
    fs::path body;
    if (answer.source == kelo::ServedAnswer::Source::File) body = answer.file;
    if (answer.source == kelo::ServedAnswer::Source::Movie) body = movies_.at(answer.movie);
    std::error_code ec;
    const uint64_t size = body.empty() ? 0 : fs::file_size(body, ec);
    if (body.empty() || ec) return "answer\t404\t[]\t";
    std::string headers = "[";
    for (const auto& [name, value] : kelo::ResponseHeaders(answer, size)) {
      if (headers.size() > 1) headers += ',';
      headers += '[';
      headers += kelo::JsonString(name);
      headers += ',';
      headers += kelo::JsonString(value);
      headers += ']';
    }
    return "answer\t200\t" + headers + "]\t" + body.string();
  }

  kelo::PlayerAssets assets_;
  kelo::PageServer server_;
  fs::path work_;
  std::string origin_;
  std::string config_;
  std::map<uint64_t, fs::path> movies_;
  std::map<uint64_t, bool> bridged_;
  std::map<uint64_t, bool> silent_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: page_host PLAYER_DIR WORK_DIR ORIGIN RENDERER\n");
    return 2;
  }
  try {
    Host host(argv[1], argv[2], argv[3], argv[4]);
    std::string line;
    while (std::getline(std::cin, line)) std::cout << host.Answer(Split(line)) << std::endl;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "page_host: %s\n", e.what());
    return 1;
  }
  return 0;
}
