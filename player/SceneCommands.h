// The commands that scenes send, and the texts built from the program's version.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "framework/Text.h"

namespace kelo {

enum class SceneCommand { NextBtn, PrevBtn, Update, Exit };

struct SceneCommandName {
  std::u16string_view name;
  SceneCommand command;
};

// In the order in which they are tested. The names are fixed by the scene movies.
inline constexpr std::array<SceneCommandName, 4> kSceneCommands{{
    {u"NextBtn", SceneCommand::NextBtn},
    {u"PrevBtn", SceneCommand::PrevBtn},
    {u"Update", SceneCommand::Update},
    {u"Exit", SceneCommand::Exit},
}};

inline constexpr std::u16string_view kVersionBannerVariable = u"versiontext";

// The command whose name is exactly `command` (code unit by code unit, length included), if any.
std::optional<SceneCommand> MatchSceneCommand(UStringView command);
// The download page: the site's root address, "download.php?userver=", then the version unchanged.
UString DownloadPageAddress(UStringView site_url, UStringView version);
// The banner that start-up writes into the start scene.
UString VersionBannerText(UStringView version, UStringView site_address);

}  // namespace kelo
