/*
 * Turns errno values and failure kinds into Status objects and into user-facing words, using three
 * tables that are scanned in order. Status::System takes its code from StatusCodeOfErrno and
 * builds its message from a context and either the system's text or the caller's. UserReasonText
 * looks for the errno first, then for the code, and only then falls back to a numbered generic
 * phrase.
 */
#include "framework/Status.h"

#include <array>
#include <cerrno>
#include <system_error>

namespace kelo {

namespace {

struct ErrnoKind {
  int error;
  StatusCode code;
};
// Each lookup takes the first entry with the same errno. An errno not listed here counts as
// StatusCode::Io. EDQUOT is listed only where the platform defines it.
constexpr std::array kErrnoKinds{
    ErrnoKind{ENOENT, StatusCode::NotFound},     ErrnoKind{ENOTDIR, StatusCode::NotFound},
    ErrnoKind{EACCES, StatusCode::AccessDenied}, ErrnoKind{EPERM, StatusCode::AccessDenied},
    ErrnoKind{EROFS, StatusCode::AccessDenied},  ErrnoKind{EBUSY, StatusCode::InUse},
    ErrnoKind{ETXTBSY, StatusCode::InUse},       ErrnoKind{EWOULDBLOCK, StatusCode::InUse},
    ErrnoKind{EEXIST, StatusCode::Exists},       ErrnoKind{EISDIR, StatusCode::IsFolder},
    ErrnoKind{EFBIG, StatusCode::NoSpace},       ErrnoKind{ENOSPC, StatusCode::NoSpace},
#ifdef EDQUOT
    ErrnoKind{EDQUOT, StatusCode::NoSpace},
#endif
};

// The words of the program's messages for the system's failures, by errno value.
struct ErrnoReason {
  int error;
  const char* text;
};
constexpr std::array kErrnoReasons{
    ErrnoReason{ENOENT, "файл или папка не найдены"},
    ErrnoReason{ENOTDIR, "в пути вместо папки находится файл"},
    ErrnoReason{EACCES, "нет доступа"},
    ErrnoReason{EPERM, "нет доступа"},
    ErrnoReason{EROFS, "диск доступен только для чтения"},
    ErrnoReason{ENOSPC, "на диске нет свободного места"},
#ifdef EDQUOT
    ErrnoReason{EDQUOT, "исчерпана дисковая квота"},
#endif
    ErrnoReason{EFBIG, "превышен допустимый размер файла"},
    ErrnoReason{EISDIR, "на месте файла находится папка"},
    ErrnoReason{EIO, "ошибка ввода-вывода"},
    ErrnoReason{EBUSY, "файл занят"},
    ErrnoReason{ETXTBSY, "файл занят"},
    ErrnoReason{ENAMETOOLONG, "слишком длинный путь"},
    ErrnoReason{ELOOP, "слишком много символических ссылок"},
    ErrnoReason{EMFILE, "открыто слишком много файлов"},
    ErrnoReason{ENFILE, "открыто слишком много файлов"},
    ErrnoReason{ENOMEM, "недостаточно памяти"},
};

// The same words for the failures no errno value stands behind.
struct CodeReason {
  StatusCode code;
  const char* text;
};
constexpr std::array kCodeReasons{
    CodeReason{StatusCode::NotRegularFile, "это не обычный файл"},
    CodeReason{StatusCode::IsFolder, "на месте файла находится папка"},
    CodeReason{StatusCode::InUse, "файл занят"},
    CodeReason{StatusCode::TooLarge, "файл слишком велик"},
    CodeReason{StatusCode::Malformed, "файл повреждён"},
};

}  // namespace

Status Status::System(int error, std::string_view context) {
  return System(error, context, SystemErrorText(error));
}

// An empty context gives the text alone, with no leading ": ". For example, (ENOENT, "open a.txt",
// t) gives code NotFound and the message "open a.txt: t".
Status Status::System(int error, std::string_view context, std::string_view text) {
  std::string message(context);
  if (!message.empty()) message += ": ";
  message += text;
  return Status(StatusCodeOfErrno(error), std::move(message), error);
}

// A success comes back unchanged. A failure keeps its code and errno, so UserReasonText still
// finds the same words. Unlike System, an empty context here still leaves ": " in front.
Status Status::WithContext(std::string_view context) const {
  if (ok()) return *this;
  return Status(code_, std::string(context) + ": " + message_, system_error_);
}

void Status::Throw() const {
  // Only the message passes into the Error; the code and errno do not survive the throw.
  assert(!ok());
  throw Error(message_);
}

std::string SystemErrorText(int error) { return std::generic_category().message(error); }

StatusCode StatusCodeOfErrno(int error) {
  for (const ErrnoKind& k : kErrnoKinds) {
    if (k.error == error) return k.code;
  }
  return StatusCode::Io;
}

UString UserReasonText(const Status& status) {
  if (status.system_error() != 0) {
    for (const ErrnoReason& r : kErrnoReasons) {
      if (r.error == status.system_error()) return FromUtf8(r.text);
    }
  }
  // Reached when no errno entry matched. EWOULDBLOCK, for one, has no errno reason but maps to
  // InUse, so it reads "файл занят".
  for (const CodeReason& r : kCodeReasons) {
    if (r.code == status.code()) return FromUtf8(r.text);
  }
  // The last resort names the errno number, which is 0 when none was recorded.
  return FromUtf8("системная ошибка № " + std::to_string(status.system_error()));
}

}  // namespace kelo
