; 灯芯文坊's Windows installer, built on Debian with makensis
; (scripts/package-windows.sh passes the defines below).
;
; A per-user install without administrator rights:
;   program     %LOCALAPPDATA%\Programs\灯芯文坊\ (quillnest.exe, vec0.dll, ui\)
;   shortcuts   the Start menu, and the desktop when the author asks
;   apps list   HKCU\...\Uninstall\quillnest, with icon, version and uninstaller
; The author's data lives in %APPDATA%\com.quillnest.app: installing a newer
; version over an older one replaces the program and never touches it, and
; the uninstaller removes the program and its shortcuts and says where the
; data stays.
;
; Defines: VERSION (x.y.z), SOURCE_DIR (the unpacked portable folder: the
; program, vec0.dll and ui\), ICON (the .ico), OUT_FILE.

; A 64-bit installer for the 64-bit program (it also runs where no 32-bit layer is installed).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "灯芯文坊"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\quillnest"
!define DATA_DIR "$APPDATA\com.quillnest.app"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; A newer version goes where the older one is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\quillnest.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动 ${PRODUCT}"
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_TEXT "在桌面创建快捷方式"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION DesktopShortcut

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

; /DESKTOP=1 on a silent install asks for the desktop shortcut too.
Var WantDesktop

Function .onInit
  StrCpy $WantDesktop "0"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOP=" $1
  ${IfNot} ${Errors}
    StrCpy $WantDesktop $1
  ${EndIf}
FunctionEnd

Function DesktopShortcut
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\quillnest.exe" "" "$INSTDIR\quillnest.exe" 0
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; The program of an older version is replaced whole: its page folder
  ; first, so no file of the old page stays beside the new one.
  RMDir /r "$INSTDIR\ui"
  File "${SOURCE_DIR}\quillnest.exe"
  File "${SOURCE_DIR}\vec0.dll"
  File /r "${SOURCE_DIR}\ui"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quillnest.exe" "" "$INSTDIR\quillnest.exe" 0
  ${If} $WantDesktop == "1"
    Call DesktopShortcut
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillnest.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\quillnest.exe"
  Delete "$INSTDIR\vec0.dll"
  RMDir /r "$INSTDIR\ui"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The books stay: say where.
  MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} 已卸载。$\r$\n您的书稿与设置仍保存在：$\r$\n${DATA_DIR}$\r$\n如不再需要，可手动删除该文件夹。" /SD IDOK
SectionEnd
