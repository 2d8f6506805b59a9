/*
 * Looks scene commands up in kSceneCommands by exact name, and builds the download address and the
 * start banner from the version and the site.
 */
#include "player/SceneCommands.h"

namespace kelo {

std::optional<SceneCommand> MatchSceneCommand(UStringView command) {
  for (const auto& entry : kSceneCommands) {
    if (command == entry.name) return entry.command;
  }
  return std::nullopt;
}

// No separator is added, so site_url needs its own trailing slash.
UString DownloadPageAddress(UStringView site_url, UStringView version) {
  return UString(site_url) + u"download.php?userver=" + UString(version);
}

UString VersionBannerText(UStringView version, UStringView site_address) {
  UString site(site_address);
  // In capitals: Latin host names, and Cyrillic ones of the .рф kind.
  for (char16_t& c : site) {
    // Subtracting 0x20 maps both a–z and а–я onto their capitals, so "kelo.рф" becomes "KELO.РФ";
    // ё lies outside а–я and is mapped on its own.
    if ((c >= u'a' && c <= u'z') || (c >= u'а' && c <= u'я')) {
      c = static_cast<char16_t>(c - 0x20);
    } else if (c == u'ё') {
      c = u'Ё';
    }
  }
  return u"Пожалуйста, убедитесь в том, что вы используете последнюю версию программы KELO!    Текущая "
         u"версия - " +
         UString(version) + u" Скачать новую версию вы можете с сайта " + site;
}

}  // namespace kelo
