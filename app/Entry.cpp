#include "app/Entry.h"

#include "app/FirstStart.h"

#include <exception>
#include <string>

namespace kelo {

namespace {

struct OptionRow {
  std::string_view name;
  EntryMode mode;
  std::string_view help;  // UTF-8
  bool remind = false;    // only where the platform has the reminder's option
};

constexpr OptionRow kOptions[] = {
    {"--help", EntryMode::Help, "показать эту справку и выйти"},
    {"--version", EntryMode::Version, "показать версию программы и выйти"},
    {"--self-test", EntryMode::SelfTest,
     "проверить показ сцен на встроенном тестовом курсе\n(курс и ход курса пользователя не затрагиваются)"},
    {"--remind", EntryMode::Remind,
     "спросить, продолжить ли курс сейчас\n(так программу запускает напоминание)", true},
};

}  // namespace

EntryOptions ReadEntryOptions(std::span<const std::string_view> args, bool remind_option) {
  if (args.empty()) return {};
  const OptionRow* found = nullptr;
  for (const OptionRow& row : kOptions) {
    if (row.name == args[0] && (remind_option || !row.remind)) found = &row;
  }
  if (!found) return {EntryMode::Unknown, std::string(args[0])};
  if (args.size() > 1) return {EntryMode::Unknown, std::string(args[1])};
  return {found->mode, {}};
}

std::string UsageText(bool remind_option) {
  std::string text =
      "Использование: kelo [КЛЮЧ]\n"
      "KELO — курс самопомощи для отказа от курения. Без ключа программа открывает курс.\n\nКлючи:\n";
  for (const OptionRow& row : kOptions) {
    if (row.remind && !remind_option) continue;
    std::string name(row.name);
    name.resize(14, ' ');
    std::string help(row.help);
    // A help of several lines: the lines after the first under the first.
    for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
      help.insert(at + 1, 16, ' ');
    }
    text += "  " + name + help + "\n";
  }
  return text;
}

std::string UnknownOptionText(const EntryOptions& options, bool remind_option) {
  return "kelo: неизвестный ключ «" + options.unknown + "»\n" + UsageText(remind_option);
}

std::string VersionText(UStringView product_version, std::string_view build) {
  std::string text =
      "KELO " + (product_version.empty() ? std::string("(версия неизвестна)") : ToUtf8(product_version));
  if (!build.empty()) text += " (сборка " + std::string(build) + ")";
  return text + "\n";
}

UString PlayerMissingText(UStringView site_address) {
  return u"В системе не установлен Flash Activex. Перейдите на сайт " + UString(site_address) +
         u" в раздел \"Скачать\". Продолжение работы невозможно.";
}

KeloProgram::KeloProgram(Platform& platform, ProductSite site) : app_(platform), site_(std::move(site)) {}

KeloProgram::~KeloProgram() = default;

bool KeloProgram::Start() {
  try {
    PrepareFirstStart(app_.platform());
    app_.SetTitle(u"KELO");
    form_ = std::make_unique<TForm1>(app_, site_);
    form_->Create();
    // A saved step whose row ends a procedure closes the window during start-up: the close has run
    // (progress saved), so the program ends without ever showing the window.
    if (!app_.Terminated()) form_->Show();
    return true;
  } catch (...) {
    // The user's message is fixed and names no cause, but for what a platform knows to be missing (the
    // runtime of its player, and where to get it), which follows it; whoever started the program from a
    // terminal, or reads the session's log, learns the cause here.
    std::string reason = "unknown error";
    UString missing;  // what the platform says is missing, for the user
    try {
      throw;
    } catch (const PlayerUnavailable& e) {
      reason = e.what();
      missing = e.reason();
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
    app_.platform().Log().Write("the main window cannot be created: " + reason);
    form_.reset();
    app_.ShowInformation(PlayerMissingText(site_.address) + (missing.empty() ? u"" : u"\n\n" + missing));
    return false;
  }
}

void KeloProgram::Run() {
  if (form_ && !app_.Terminated()) app_.platform().RunMessageLoop();
}

int KeloProgram::Finish() {
  form_.reset();
  return 0;
}

int RunKelo(Platform& platform) {
  KeloProgram program(platform);
  if (program.Start()) program.Run();
  return program.Finish();
}

}  // namespace kelo
