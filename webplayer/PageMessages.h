// The page's messages as types, made by the build from page/protocol.js (PageMessages.inc): one struct
// for each kind, named after it ("setVariable": page::SetVariable), with its fields; a misspelt kind or
// field does not compile. The fields come in the order of their names (the table is read as a JSON object),
// so designated initialisers name them in that order. page::ToHost holds any message of the page,
// page::ToPage any of the host's. (page::Error is the page's message; kelo::Error stays the exception.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "framework/Status.h"
#include "webplayer/PageProtocol.h"

namespace kelo {

// The numbers of the movies the player was given, from 1; 0 is no movie (and what a page's id that is no
// whole number in range reads as).
using MovieId = uint64_t;

namespace page {

#include "PageMessages.inc"

// The typed form of a message that ReadPageMessage has checked against the table.
ToHost Typed(const PageMessage& message);
// Reads the JSON text of a page's message: Malformed as ReadPageMessage says.
Result<ToHost> ReadToHost(std::string_view json);
// The JSON text of a message to the page.
std::string Json(const ToPage& message);

// The kind of a message ("ready").
std::string_view KindOf(const ToHost& message);
std::string_view KindOf(const ToPage& message);

}  // namespace page

}  // namespace kelo
