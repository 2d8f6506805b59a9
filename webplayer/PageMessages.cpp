/*
 * Connects checked PageMessages to the generated per-kind structs: ReadToHost parses with
 * ReadPageMessage, then Typed picks the matching reader; outgoing variants go through the held
 * struct's own Json overload.
 */
#include "webplayer/PageMessages.h"

#include <algorithm>

namespace kelo::page {

ToHost Typed(const PageMessage& message) {
  // The first table entry whose kind equals the message's kind reads it.
  const auto it = std::find_if(std::begin(kToHostReaders), std::end(kToHostReaders),
                               [&](const ToHostReader& r) { return r.kind == message.kind(); });
  // ReadPageMessage lets through only the table's kinds.
  if (it == std::end(kToHostReaders))
    throw kelo::Error("the page's message of kind " + message.kind() + " has no type");
  return it->read(message);
}

Result<ToHost> ReadToHost(std::string_view json) {
  Result<PageMessage> message = ReadPageMessage(json);
  if (!message) return message.status();
  return Typed(*message);
}

std::string Json(const ToPage& message) {
  return std::visit([](const auto& m) { return Json(m); }, message);
}

std::string_view KindOf(const ToHost& message) {
  // The held struct's static kKind gives the kind, with no field lookup.
  return std::visit([](const auto& m) { return std::remove_cvref_t<decltype(m)>::kKind; }, message);
}

std::string_view KindOf(const ToPage& message) {
  return std::visit([](const auto& m) { return std::remove_cvref_t<decltype(m)>::kKind; }, message);
}

}  // namespace kelo::page
