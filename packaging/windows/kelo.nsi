; The per-user installer of KELO for Windows (NSIS 3, makensis). installer.cmake builds it from the Windows
; build's files; run by hand it needs the same definitions:
;   makensis -INPUTCHARSET UTF8 -DKELO_VERSION=2.7 -DKELO_OUTFILE=setup.exe -DKELO_ICON=kelo.ico
;            -DKELO_GENERATED=DIR -DKELO_SITE_URL=https://... kelo.nsi
; DIR holds what stage.cmake writes from the staged tree: files.nsh and unfiles.nsh install and remove the
; program's files, course.nsh writes the demo course, size.nsh gives the installed size.
;
; What it does, without administrator rights:
;   - the program into %LOCALAPPDATA%\Programs\KELO (bin\kelo.exe, share\kelo\player\...), a shortcut in the
;     user's Start menu, and the entry of the user's installed programs (HKCU ...\Uninstall\KELO);
;   - the demo course into the data folder %LOCALAPPDATA%\KELO\ when that folder holds no course; a course
;     that is there is left as it is, and the progress file KELO_step.ini is never written or removed;
;   - the WebView2 runtime that plays the scenes: when it is missing the user is told and offered Microsoft's
;     installer (silent installs only note it in install.log);
;   - install.log in the installation folder: what was done about the course and the runtime.
; The uninstaller removes the program's files, the shortcut and the entry, and the player's browser data
; (%LOCALAPPDATA%\KELO\WebView2); the user's course and progress stay.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "${KELO_GENERATED}/size.nsh"
!include "${KELO_GENERATED}/course.nsh"

!define KELO_NAME "KELO"
!define KELO_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KELO"
!define KELO_WEBVIEW2_GUID "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define KELO_WEBVIEW2_BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!define KELO_WEBVIEW2_SETUP "MicrosoftEdgeWebview2Setup.exe"

Name "${KELO_NAME}"
Caption "Установка ${KELO_NAME} ${KELO_VERSION}"
UninstallCaption "Удаление ${KELO_NAME} ${KELO_VERSION}"
OutFile "${KELO_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\KELO"
InstallDirRegKey HKCU "${KELO_UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${KELO_VERSION}.0.0"
VIAddVersionKey /LANG=1049 "ProductName" "${KELO_NAME}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${KELO_VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${KELO_VERSION}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${KELO_NAME}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "KELO"

!define MUI_ICON "${KELO_ICON}"
!define MUI_UNICON "${KELO_ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\bin\kelo.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить KELO"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Var KeloDataDir
Var KeloLog

; One line into install.log (UTF-16 with a byte order mark, so any user name reads back) and into the
; details list.
!macro KeloLog text
  DetailPrint "${text}"
  ${If} $KeloLog != ""
    FileWriteUTF16LE $KeloLog "${text}$\r$\n"
  ${EndIf}
!macroend
!define KeloLog "!insertmacro KeloLog"

Section "KELO" SecProgram
  SectionIn RO
  SetShellVarContext current
  StrCpy $KeloDataDir "$LOCALAPPDATA\KELO"

  SetOutPath "$INSTDIR"
  ClearErrors
  FileOpen $KeloLog "$INSTDIR\install.log" w
  ${If} ${Errors}
    StrCpy $KeloLog ""
  ${Else}
    FileWriteUTF16LE /BOM $KeloLog ""
  ${EndIf}
  ${KeloLog} "KELO ${KELO_VERSION}: installing into $INSTDIR"

  !include "${KELO_GENERATED}/files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\KELO.lnk" "$INSTDIR\bin\kelo.exe" "" "$INSTDIR\bin\kelo.exe" 0
  ${KeloLog} "shortcut: $SMPROGRAMS\KELO.lnk"

  WriteRegStr HKCU "${KELO_UNINSTALL_KEY}" "DisplayName" "${KELO_NAME}"
  WriteRegStr HKCU "${KELO_UNINSTALL_KEY}" "DisplayVersion" "${KELO_VERSION}"
  WriteRegStr HKCU "${KELO_UNINSTALL_KEY}" "Publisher" "${KELO_NAME}"
  WriteRegStr HKCU "${KELO_UNINSTALL_KEY}" "URLInfoAbout" "${KELO_SITE_URL}"
  WriteRegStr HKCU "${KELO_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\kelo.exe"
  WriteRegStr HKCU "${KELO_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${KELO_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${KELO_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${KELO_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${KELO_UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${KELO_UNINSTALL_KEY}" "EstimatedSize" ${KELO_SIZE_KB}
  ${KeloLog} "uninstall entry: HKCU\${KELO_UNINSTALL_KEY}"

  Call InstallDemoCourse
  Call CheckWebView2

  ${If} $KeloLog != ""
    FileClose $KeloLog
    StrCpy $KeloLog ""
  ${EndIf}
SectionEnd

; The data folder holds a course when it has the keys file or any scene package. Such a course is the
; user's: it is never replaced, and neither is the progress file, whatever the folder holds.
Function InstallDemoCourse
  StrCpy $0 ""
  ${If} ${FileExists} "$KeloDataDir\KELO_keys.ini"
    StrCpy $0 "KELO_keys.ini"
  ${Else}
    ClearErrors
    FindFirst $1 $2 "$KeloDataDir\base*.db"
    ${IfNot} ${Errors}
      StrCpy $0 $2
    ${EndIf}
    FindClose $1
  ${EndIf}
  ${If} $0 != ""
    ${KeloLog} "course: kept the course in $KeloDataDir ($0 is there)"
    Return
  ${EndIf}

  ClearErrors
  CreateDirectory "$KeloDataDir"
  ; Every file is written under a temporary name first and renamed into place once all are written, the
  ; keys file last, so a copy cut short leaves no half course behind: KeloCourseWrite jumps to
  ; kelo_course_failed when a file cannot be written or renamed, and what it wrote is removed again (the
  ; folder held no course file, so every one there now is ours).
  !insertmacro KeloCourseWrite
  ${KeloLog} "course: installed the demo course into $KeloDataDir"
  Return

kelo_course_failed:
  !insertmacro KeloCourseUndo
  ${KeloLog} "course: FAILED to write the demo course into $KeloDataDir"
  MessageBox MB_OK|MB_ICONEXCLAMATION "Не удалось записать демонстрационный курс в папку $KeloDataDir. \
    Проверьте, что на диске есть место и папка доступна для записи, и запустите установку ещё раз. \
    Программа установлена." /SD IDOK
FunctionEnd

; The runtime is installed when Microsoft's documented value pv (the version) is there and not 0.0.0.0,
; for all users (HKLM) or for this user (HKCU); the program's own loader reads the runtime's folder from
; ClientState\EBWebView, which counts as well. The keys live in the 32-bit view of the registry.
Function FindWebView2
  SetRegView 32
  StrCpy $0 ""
  ReadRegStr $1 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${KELO_WEBVIEW2_GUID}" "pv"
  ${If} $1 == ""
  ${OrIf} $1 == "0.0.0.0"
    ReadRegStr $1 HKCU "Software\Microsoft\EdgeUpdate\Clients\${KELO_WEBVIEW2_GUID}" "pv"
  ${EndIf}
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 $1
  ${Else}
    ReadRegStr $1 HKLM "SOFTWARE\Microsoft\EdgeUpdate\ClientState\${KELO_WEBVIEW2_GUID}" "EBWebView"
    ${If} $1 == ""
      ReadRegStr $1 HKCU "Software\Microsoft\EdgeUpdate\ClientState\${KELO_WEBVIEW2_GUID}" "EBWebView"
    ${EndIf}
    ${If} $1 != ""
      StrCpy $0 $1
    ${EndIf}
  ${EndIf}
  SetRegView lastused
FunctionEnd

Function CheckWebView2
  Call FindWebView2
  ${If} $0 != ""
    ${KeloLog} "webview2: found $0"
    Return
  ${EndIf}
  ${KeloLog} "webview2: not found; KELO plays its scenes in the Microsoft Edge WebView2 runtime: ${KELO_WEBVIEW2_BOOTSTRAPPER_URL}"
  ${If} ${Silent}
    Return
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONEXCLAMATION "KELO показывает сцены курса в среде Microsoft Edge WebView2, а на этом \
    компьютере её нет.$\r$\n$\r$\nУстановить её сейчас? Программа установки Microsoft загрузит её с сайта \
    Microsoft (нужен доступ в интернет, права администратора не нужны).$\r$\n$\r$\nЕё можно установить и \
    позже со страницы ${KELO_WEBVIEW2_BOOTSTRAPPER_URL}" IDYES kelo_webview2_install
  ${KeloLog} "webview2: the user chose to install it later"
  Return

kelo_webview2_install:
  Call InstallWebView2
FunctionEnd

; Fetches Microsoft's bootstrapper with PowerShell, runs it only when it carries Microsoft's valid
; signature, and checks the registry again. When it cannot be fetched, the download page opens in the
; user's browser instead.
Function InstallWebView2
  StrCpy $3 "$TEMP\${KELO_WEBVIEW2_SETUP}"
  Delete "$3"
  ; The file's name reaches PowerShell through the environment, so no name needs quoting.
  System::Call 'kernel32::SetEnvironmentVariable(t "KELO_WEBVIEW2_SETUP", t "$3")'
  DetailPrint "Загрузка программы установки WebView2…"
  nsExec::ExecToLog `powershell.exe -NoProfile -NonInteractive -Command "$$ErrorActionPreference = 'Stop'; \
    [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12; \
    Invoke-WebRequest -UseBasicParsing -Uri '${KELO_WEBVIEW2_BOOTSTRAPPER_URL}' -OutFile $$env:KELO_WEBVIEW2_SETUP; \
    $$s = Get-AuthenticodeSignature -LiteralPath $$env:KELO_WEBVIEW2_SETUP; \
    if ($$s.Status -ne 'Valid' -or $$s.SignerCertificate.Subject -notlike '*O=Microsoft Corporation*') \
    { Remove-Item -LiteralPath $$env:KELO_WEBVIEW2_SETUP; exit 3 }"`
  Pop $1
  ${If} $1 != "0"
  ${OrIfNot} ${FileExists} "$3"
    ${KeloLog} "webview2: the bootstrapper could not be fetched or checked ($1); opened the download page"
    MessageBox MB_OK|MB_ICONEXCLAMATION "Не удалось загрузить программу установки WebView2. Сейчас откроется \
      страница Microsoft, с которой её можно загрузить: ${KELO_WEBVIEW2_BOOTSTRAPPER_URL}$\r$\n\
      Запустите загруженный файл ${KELO_WEBVIEW2_SETUP}, затем KELO."
    ExecShell "open" "${KELO_WEBVIEW2_BOOTSTRAPPER_URL}"
    Return
  ${EndIf}
  DetailPrint "Установка WebView2…"
  ExecWait '"$3"' $1
  Delete "$3"
  Call FindWebView2
  ${If} $0 != ""
    ${KeloLog} "webview2: installed $0 (bootstrapper exit code $1)"
  ${Else}
    ${KeloLog} "webview2: still not found after the bootstrapper (exit code $1)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "Среда WebView2 не установилась (код $1). Установите её со страницы \
      ${KELO_WEBVIEW2_BOOTSTRAPPER_URL} и затем запустите KELO."
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  !include "${KELO_GENERATED}/unfiles.nsh"
  Delete "$INSTDIR\install.log"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\KELO.lnk"
  DeleteRegKey HKCU "${KELO_UNINSTALL_KEY}"
  ; The reminder of the next sitting, a task of the user's that KELO sets at a procedure's close: it would
  ; start a program that is gone. A task that is not there is no failure.
  nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN "${KELO_APP_ID}.Reminder" /F'
  Pop $0
  ; The player's browser data; the course and the progress beside it are the user's and stay.
  RMDir /r "$LOCALAPPDATA\KELO\WebView2"
SectionEnd
