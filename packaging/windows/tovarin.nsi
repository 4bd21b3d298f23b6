; The Windows installer: tovarin-host.exe into Program Files and onto the
; PATH, and the plug-in of TheSkyX's own width into TheSkyX's folder.
;
; makensis is given, with -D: VERSION, VERSION_QUAD (a.b.c.0), COPYRIGHT,
; OUTFILE, HOST_EXE, DLL64, DLL32, LIST (the hardware list), LIST_NAME,
; PLUGIN_SUBDIR, PLUGIN64_SUBDIR, LIST_SUBDIR (below TheSkyX's folder, with
; backslashes), README, LICENSE, DOCUMENTS (an include file of the
; documents' macros, made by the build).
;
; Silent use, for scripted set-ups (exit codes below):
;   setup.exe /S [/THESKYX=folder] [/SERVEATLOGON] [/D=program folder]
;   "%ProgramFiles%\Tovarin\uninstall.exe" /S
; Exit codes: 0 done; 1 cancelled; 2 /THESKYX= names no folder with
; TheSkyX.exe, or a TheSkyX for another processor; 3 a file to replace is in
; use (TheSkyX or tovarin-host running). Nothing is changed on 1, 2 or 3.

Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; Files get the time they are installed, never the build machine's: the same
; commit gives the same installer, byte for byte.
SetDateSave off
; A file that cannot be written fails the install; it is never skipped.
AllowSkipFiles off
SetOverwrite on

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include Sections.nsh
!include WinMessages.nsh
!include x64.nsh
!include MUI2.nsh
!include nsDialogs.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovarin"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define HOST_PROGRAM "TheSkyX.exe"
!define PLUGIN_NAME "Tovarin.dll"
!define START_MENU_NAME "Tovarin command prompt.lnk"
!define STARTUP_NAME "Tovarin Alpaca server.lnk"

Name "Tovarin ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tovarin"
ShowInstDetails show
ShowUninstDetails show
BrandingText "Tovarin ${VERSION}"

Var TheSkyX          ; the folder chosen, empty for none
Var HostWidth        ; 32 or 64, read from TheSkyX.exe
Var PlugInFolder
Var PlugInFile
Var ListFile
Var Problem          ; why the TheSkyX folder cannot take the plug-in
Var Found            ; the TheSkyX folders found under Program Files
Var CreatedFolders   ; folders made inside TheSkyX's, '|'-separated
Var PathEntry        ; the folder this installation put on the PATH
Var LogFile
Var FinishText
Var Dialog
Var FolderField
; What the installation before this one placed (an upgrade), from the registry.
Var PrevLocation
Var PrevPlugInFile
Var PrevListFile
Var PrevCreated
Var PrevPathEntry
Var PrevStartup

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_TEXT "$FinishText"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\install.log"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show what was placed where (install.log)"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_COMPONENTS
Page custom TheSkyXPage TheSkyXPageLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "Tovarin"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "Tovarin"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "Tovarin focuser driver setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${COPYRIGHT}"

; One line into the details list and into install.log.
!macro Log text
  DetailPrint "${text}"
  ${If} $LogFile != ""
    FileWriteUTF16LE $LogFile "${text}$\r$\n"
  ${EndIf}
!macroend
!define Log "!insertmacro Log"

; Gives up, changing nothing more: the reason in the log (kept in
; %TEMP%\Tovarin-setup.log, since the program folder may not exist), a
; message unless silent, and the exit code.
!macro GiveUp un code text
  ${Log} "${text}"
  Call ${un}KeepFailureLog
  IfSilent +2
    MessageBox MB_OK|MB_ICONSTOP "${text}"
  SetErrorLevel ${code}
  Abort "${text}"
!macroend

!macro RemoveProgramFile name
  ${If} ${FileExists} "$R0\${name}"
    Delete "$R0\${name}"
    ${Log} "Removed $R0\${name}"
  ${EndIf}
!macroend

!macro SharedFunctions un
  Function ${un}OpenLog
    InitPluginsDir
    FileOpen $LogFile "$PLUGINSDIR\install.log" w
    FileWriteUTF16LE /BOM $LogFile ""
  FunctionEnd

  Function ${un}KeepFailureLog
    ${If} $LogFile != ""
      FileClose $LogFile
      StrCpy $LogFile ""
      CopyFiles /SILENT "$PLUGINSDIR\install.log" "$TEMP\Tovarin-setup.log"
    ${EndIf}
  FunctionEnd

  ; $R0 a file: $R1 is "" when it is absent or can be replaced, "busy" when a
  ; running program holds it (a DLL loaded by TheSkyX cannot be opened for
  ; writing while loaded).
  Function ${un}FileIsFree
    StrCpy $R1 ""
    ${If} ${FileExists} "$R0"
      ClearErrors
      FileOpen $R2 "$R0" a
      ${If} ${Errors}
        StrCpy $R1 busy
      ${Else}
        FileClose $R2
      ${EndIf}
    ${EndIf}
  FunctionEnd

  ; $R0 a file about to be replaced or removed, $R3 who may hold it. Asks to
  ; close that program until the file is free; silent, gives up with 3.
  Function ${un}RequireFree
    ${Do}
      Call ${un}FileIsFree
      ${If} $R1 == ""
        Return
      ${EndIf}
      ${Log} "$R0 is in use: $R3"
      ${If} ${Silent}
        !insertmacro GiveUp "${un}" 3 "$R0 is in use: $R3 Nothing was changed."
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$R0 is in use.$\r$\n$\r$\n$R3$\r$\nThen click Retry. Cancel leaves everything as it was." IDRETRY retry
      !insertmacro GiveUp "${un}" 1 "Cancelled while $R0 was in use: nothing was changed."
      retry:
    ${Loop}
  FunctionEnd

  ; Every file this installation or the one before placed, checked before
  ; anything is written, so that a running TheSkyX or tovarin-host never
  ; leaves a plug-in half replaced.
  Function ${un}RequireAllFree
    StrCpy $R3 "TheSkyX is running and has the plug-in loaded: close TheSkyX."
    StrCpy $R0 $PlugInFile
    Call ${un}RequireFree
    StrCpy $R0 $PrevPlugInFile
    Call ${un}RequireFree
    StrCpy $R3 "tovarin-host is running (an Alpaca server started at logon, or a command in a console): stop it with Ctrl-C or close its window."
    StrCpy $R0 "$INSTDIR\tovarin-host.exe"
    Call ${un}RequireFree
    StrCpy $R0 "$INSTDIR\${PLUGIN_NAME}"
    Call ${un}RequireFree
    ${If} $PrevLocation != ""
      StrCpy $R0 "$PrevLocation\tovarin-host.exe"
      Call ${un}RequireFree
      StrCpy $R0 "$PrevLocation\${PLUGIN_NAME}"
      Call ${un}RequireFree
    ${EndIf}
  FunctionEnd

  ; $R0 a folder: removes from it the files this installation puts there,
  ; by name, then the folder itself if nothing else is left in it.
  Function ${un}RemoveProgramFiles
    !insertmacro RemoveProgramFile tovarin-host.exe
    !insertmacro RemoveProgramFile "${PLUGIN_NAME}"
    !insertmacro RemoveProgramFile README.md
    !insertmacro RemoveProgramFile LICENSE.txt
    !insertmacro RemoveProgramFile install.log
    !insertmacro RemoveProgramFile uninstall.exe
    !insertmacro RemoveDocuments
    RMDir "$R0"
  FunctionEnd

  ; $R0 '|'-separated folders this installation made inside TheSkyX's, in
  ; the order to remove them (deepest first): each removed if empty. $R1
  ; keeps those still there.
  Function ${un}RemoveCreatedFolders
    StrCpy $R1 ""
    ${DoWhile} $R0 != ""
      ${WordFind} "$R0" "|" "+1" $R6
      StrLen $R7 $R6
      IntOp $R7 $R7 + 1
      StrCpy $R0 $R0 "" $R7
      RMDir "$R6"
      ${If} ${FileExists} "$R6\*.*"
        StrCpy $R1 "$R1$R6|"
      ${Else}
        ${Log} "Removed the folder $R6"
      ${EndIf}
    ${Loop}
  FunctionEnd

  ; The system's PATH, read and written through the registry's own calls in a
  ; buffer of the largest size Windows allows: it is often longer than the
  ; installer's own strings hold, and a PATH cut short would break other
  ; programs. Its value type (REG_EXPAND_SZ) and every other entry are kept.
  ;
  ; $R0 a folder; $R1 "add" or "remove". $R2 is "" when done, else why not.
  Function ${un}EditPath
    StrCpy $R2 ""
    System::Call 'advapi32::RegOpenKeyExW(p 0x80000002, w "${ENVIRONMENT_KEY}", i 0, i 0x2011F, *p .r1) i .r0'
    ${If} $0 <> 0
      StrCpy $R2 "the system's environment cannot be opened (error $0)"
      Return
    ${EndIf}
    System::Alloc 65600
    Pop $2
    System::Alloc 65600
    Pop $5
    StrCpy $3 65536
    System::Call 'advapi32::RegQueryValueExW(p r1, w "Path", p 0, *i .r4, p r2, *i r3r3) i .r0'
    ${If} $0 = 2
      StrCpy $4 2
    ${ElseIf} $0 <> 0
      StrCpy $R2 "PATH cannot be read (error $0)"
    ${ElseIf} $4 <> 1
    ${AndIf} $4 <> 2
      StrCpy $R2 "PATH is not text in the registry (type $4)"
    ${EndIf}
    ${If} $R2 == ""
      ; ";" + PATH + ";", so that every entry, first and last too, is
      ; ";entry;" in it.
      System::Call 'kernel32::lstrcpyW(p r5, w ";")'
      System::Call 'kernel32::lstrcatW(p r5, p r2)'
      System::Call 'kernel32::lstrcatW(p r5, w ";")'
      StrCpy $7 ";$R0;"
      System::Call 'shlwapi::StrStrIW(p r5, w r7) p .r6'
      ${If} $6 = 0
        StrCpy $7 ";$R0\;"
        System::Call 'shlwapi::StrStrIW(p r5, w r7) p .r6'
      ${EndIf}
      ${If} $R1 == add
        ${If} $6 = 0
          System::Call 'kernel32::lstrlenW(p r2) i .r8'
          StrLen $9 "$R0"
          IntOp $9 $9 + $8
          ${If} $9 > 32760
            StrCpy $R2 "PATH is full"
          ${Else}
            ${If} $8 > 0
              IntOp $9 $8 - 1
              IntOp $9 $9 * 2
              IntOp $9 $9 + $2
              System::Call '*$9(&i2 .r9)'
              ${If} $9 <> 59
                System::Call 'kernel32::lstrcatW(p r2, w ";")'
              ${EndIf}
            ${EndIf}
            System::Call 'kernel32::lstrcatW(p r2, w R0)'
            Call ${un}WritePath
          ${EndIf}
        ${EndIf}
      ${ElseIf} $6 <> 0
        ; Drop "entry;" after the ';' found, then the two ';' added above.
        StrLen $8 $7
        IntOp $8 $8 - 1
        IntOp $8 $8 * 2
        IntOp $9 $6 + 2
        IntOp $8 $9 + $8
        System::Call 'kernel32::lstrlenW(p r8) i .r3'
        IntOp $3 $3 + 1
        IntOp $3 $3 * 2
        System::Call 'kernel32::RtlMoveMemory(p r9, p r8, i r3)'
        System::Call 'kernel32::lstrlenW(p r5) i .r8'
        ${If} $8 < 2
          System::Call 'kernel32::lstrcpyW(p r2, w "")'
        ${Else}
          IntOp $8 $8 - 1
          IntOp $9 $8 * 2
          IntOp $9 $9 + $5
          System::Call '*$9(&i2 0)'
          IntOp $9 $5 + 2
          System::Call 'kernel32::lstrcpyW(p r2, p r9)'
        ${EndIf}
        Call ${un}WritePath
      ${EndIf}
    ${EndIf}
    System::Free $2
    System::Free $5
    System::Call 'advapi32::RegCloseKey(p r1)'
  FunctionEnd

  ; Writes the buffer $2 as PATH (key $1, type $4) and tells running programs.
  Function ${un}WritePath
    System::Call 'kernel32::lstrlenW(p r2) i .r8'
    IntOp $8 $8 + 1
    IntOp $8 $8 * 2
    System::Call 'advapi32::RegSetValueExW(p r1, w "Path", i 0, i r4, p r2, i r8) i .r0'
    ${If} $0 <> 0
      StrCpy $R2 "PATH cannot be written (error $0)"
    ${Else}
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
  FunctionEnd

  ; What the installation before this one recorded in the registry.
  Function ${un}ReadRecord
    ReadRegStr $PrevLocation HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $PrevPlugInFile HKLM "${UNINSTALL_KEY}" "PlugInFile"
    ReadRegStr $PrevListFile HKLM "${UNINSTALL_KEY}" "ListFile"
    ReadRegStr $PrevCreated HKLM "${UNINSTALL_KEY}" "CreatedFolders"
    ReadRegStr $PrevPathEntry HKLM "${UNINSTALL_KEY}" "PathEntry"
    ReadRegStr $PrevStartup HKLM "${UNINSTALL_KEY}" "StartupShortcut"
  FunctionEnd
!macroend
!include "${DOCUMENTS}"
!insertmacro SharedFunctions ""
!insertmacro SharedFunctions "un."

; $TheSkyX a folder: the host's width from its executable's PE header (the
; machine field), and where its plug-in and hardware list go. $Problem says
; why not, when it cannot take the plug-in.
Function ResolveTheSkyX
  StrCpy $Problem ""
  StrCpy $HostWidth ""
  StrCpy $PlugInFolder ""
  StrCpy $PlugInFile ""
  StrCpy $ListFile ""
  ${If} $TheSkyX == ""
    Return
  ${EndIf}
  GetFullPathName $0 "$TheSkyX"
  ${If} $0 != ""
    StrCpy $TheSkyX $0
  ${EndIf}
  ${Do}
    StrCpy $0 $TheSkyX 1 -1
    StrLen $1 $TheSkyX
    ${If} $0 != "\"
    ${OrIf} $1 <= 3
      ${Break}
    ${EndIf}
    StrCpy $TheSkyX $TheSkyX -1
  ${Loop}
  ClearErrors
  FileOpen $0 "$TheSkyX\${HOST_PROGRAM}" r
  ${If} ${Errors}
    StrCpy $Problem "There is no ${HOST_PROGRAM} in $TheSkyX: give the folder TheSkyX is installed in."
    Return
  ${EndIf}
  ; "MZ", the offset of the PE header at 0x3C, "PE\0\0", the machine.
  FileReadByte $0 $1
  FileReadByte $0 $2
  FileSeek $0 0x3C SET
  FileReadByte $0 $3
  FileReadByte $0 $4
  FileReadByte $0 $5
  FileReadByte $0 $6
  IntOp $4 $4 << 8
  IntOp $5 $5 << 16
  IntOp $6 $6 << 24
  IntOp $3 $3 | $4
  IntOp $3 $3 | $5
  IntOp $3 $3 | $6
  StrCpy $7 ""
  ${If} $1 = 77
  ${AndIf} $2 = 90
  ${AndIfNot} ${Errors}
    FileSeek $0 $3 SET
    FileReadByte $0 $1
    FileReadByte $0 $2
    FileReadByte $0 $4
    FileReadByte $0 $5
    FileReadByte $0 $6
    FileReadByte $0 $7
    IntOp $7 $7 << 8
    IntOp $7 $7 | $6
    ${If} ${Errors}
    ${OrIf} $1 <> 80
    ${OrIf} $2 <> 69
    ${OrIf} $4 <> 0
    ${OrIf} $5 <> 0
      StrCpy $7 ""
    ${EndIf}
  ${EndIf}
  FileClose $0
  ${If} $7 = 0x8664
    StrCpy $HostWidth 64
  ${ElseIf} $7 = 0x14C
    StrCpy $HostWidth 32
  ${ElseIf} $7 == ""
    StrCpy $Problem "$TheSkyX\${HOST_PROGRAM} is not a Windows program: give the folder TheSkyX is installed in."
    Return
  ${Else}
    IntFmt $7 "0x%04X" $7
    StrCpy $Problem "$TheSkyX\${HOST_PROGRAM} is built for a processor this plug-in is not (machine $7): only 32- and 64-bit x86 TheSkyX can load it."
    Return
  ${EndIf}
  ; A 64-bit TheSkyX with a plug-in folder of its own for 64-bit drivers
  ; loads them from there.
  StrCpy $PlugInFolder "$TheSkyX\${PLUGIN_SUBDIR}"
  ${If} $HostWidth == 64
    ${GetParent} "$TheSkyX\${PLUGIN64_SUBDIR}" $0
    ${If} ${FileExists} "$0\*.*"
      StrCpy $PlugInFolder "$TheSkyX\${PLUGIN64_SUBDIR}"
    ${EndIf}
  ${EndIf}
  StrCpy $PlugInFile "$PlugInFolder\${PLUGIN_NAME}"
  StrCpy $ListFile "$TheSkyX\${LIST_SUBDIR}\${LIST_NAME}"
FunctionEnd

; $R0 a folder inside TheSkyX's: made with every missing folder above it,
; each put in front of $CreatedFolders (the deepest first, for removal).
Function MakeFolder
  StrCpy $R7 $R0
  StrCpy $R8 ""
  ${DoUntil} ${FileExists} "$R7\*.*"
    StrCpy $R8 "$R8$R7|"
    ${Log} "Made the folder $R7"
    ${GetParent} $R7 $R7
    ${If} $R7 == ""
      ${Break}
    ${EndIf}
  ${Loop}
  CreateDirectory $R0
  StrCpy $CreatedFolders "$R8$CreatedFolders"
FunctionEnd

; Every folder below both Program Files folders, one and two levels down
; (Software Bisque\TheSkyX Professional Edition), that holds TheSkyX.exe:
; '|'-separated in $Found, the 64-bit Program Files first.
Function FindTheSkyX
  StrCpy $Found ""
  StrCpy $R0 "$PROGRAMFILES64"
  Call FindTheSkyXBelow
  ${If} "$PROGRAMFILES32" != "$PROGRAMFILES64"
    StrCpy $R0 "$PROGRAMFILES32"
    Call FindTheSkyXBelow
  ${EndIf}
FunctionEnd

Function FindTheSkyXBelow
  FindFirst $R1 $R2 "$R0\*"
  ${DoWhile} $R2 != ""
    ${If} $R2 != "."
    ${AndIf} $R2 != ".."
    ${AndIf} ${FileExists} "$R0\$R2\*.*"
      ${If} ${FileExists} "$R0\$R2\${HOST_PROGRAM}"
        StrCpy $Found "$Found$R0\$R2|"
      ${EndIf}
      FindFirst $R3 $R4 "$R0\$R2\*"
      ${DoWhile} $R4 != ""
        ${If} $R4 != "."
        ${AndIf} $R4 != ".."
        ${AndIf} ${FileExists} "$R0\$R2\$R4\${HOST_PROGRAM}"
          StrCpy $Found "$Found$R0\$R2\$R4|"
        ${EndIf}
        FindNext $R3 $R4
      ${Loop}
      FindClose $R3
    ${EndIf}
    FindNext $R1 $R2
  ${Loop}
  FindClose $R1
FunctionEnd


Function TheSkyXPage
  !insertmacro MUI_HEADER_TEXT "TheSkyX" "Where the plug-in goes"
  nsDialogs::Create 1018
  Pop $Dialog
  ${NSD_CreateLabel} 0 0 100% 40u "Setup puts the Tovarin plug-in into TheSkyX's folder, in TheSkyX's own width (32- or 64-bit, read from ${HOST_PROGRAM} in that folder). Close TheSkyX first.$\r$\n$\r$\nLeave the folder empty to install tovarin-host alone."
  Pop $0
  ${NSD_CreateDirRequest} 0 46u 82% 12u "$TheSkyX"
  Pop $FolderField
  ${NSD_CreateBrowseButton} 84% 45u 16% 14u "Browse..."
  Pop $0
  ${NSD_OnClick} $0 BrowseTheSkyX
  ${If} $Found == ""
    StrCpy $0 "No ${HOST_PROGRAM} was found below $PROGRAMFILES64 or $PROGRAMFILES32."
  ${Else}
    ${WordReplace} "$Found" "|" "$\r$\n" "+" $0
    StrCpy $0 "Found:$\r$\n$0"
  ${EndIf}
  ${NSD_CreateLabel} 0 66u 100% 60u "$0"
  Pop $0
  nsDialogs::Show
FunctionEnd

Function BrowseTheSkyX
  ${NSD_GetText} $FolderField $0
  nsDialogs::SelectFolderDialog "The folder TheSkyX is installed in (it holds ${HOST_PROGRAM})" "$0"
  Pop $0
  ${If} $0 != error
    ${NSD_SetText} $FolderField "$0"
  ${EndIf}
FunctionEnd

Function TheSkyXPageLeave
  ${NSD_GetText} $FolderField $TheSkyX
  Call ResolveTheSkyX
  ${If} $Problem != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$Problem$\r$\n$\r$\nOr leave the folder empty to install tovarin-host alone."
    Abort
  ${EndIf}
FunctionEnd

Section "tovarin-host (command line and Alpaca server)" SecProgram
  SectionIn RO
  Call OpenLog
  ${Log} "Tovarin ${VERSION} setup"
  ${If} $PrevLocation != ""
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    ${Log} "Replacing Tovarin $0 in $PrevLocation"
  ${EndIf}
  ${If} $Found == ""
    ${Log} "No ${HOST_PROGRAM} found below $PROGRAMFILES64 or $PROGRAMFILES32"
  ${Else}
    ${WordReplace} "$Found" "|" "; " "+" $0
    ${Log} "${HOST_PROGRAM} found in: $0"
  ${EndIf}
  Call ResolveTheSkyX
  ${If} $Problem != ""
    !insertmacro GiveUp "" 2 "$Problem Nothing was changed."
  ${EndIf}
  ${If} $TheSkyX == ""
    ${Log} "TheSkyX folder: none chosen, so no plug-in is placed"
  ${Else}
    ${Log} "TheSkyX folder: $TheSkyX"
    ${Log} "TheSkyX width: $HostWidth-bit, read from $TheSkyX\${HOST_PROGRAM}"
  ${EndIf}

  Call RequireAllFree

  ; What the installation before this one placed elsewhere goes first.
  ${If} $PrevPlugInFile != ""
  ${AndIf} $PrevPlugInFile != $PlugInFile
  ${AndIf} ${FileExists} $PrevPlugInFile
    Delete $PrevPlugInFile
    ${Log} "Removed the plug-in placed before: $PrevPlugInFile"
  ${EndIf}
  ${If} $PrevListFile != ""
  ${AndIf} $PrevListFile != $ListFile
  ${AndIf} ${FileExists} $PrevListFile
    Delete $PrevListFile
    ${Log} "Removed the hardware list placed before: $PrevListFile"
  ${EndIf}
  ; Folders made for a placement given up go with it, if emptied.
  StrCpy $CreatedFolders $PrevCreated
  ${If} $PrevPlugInFile != $PlugInFile
    StrCpy $R0 $PrevCreated
    Call RemoveCreatedFolders
    StrCpy $CreatedFolders $R1
  ${EndIf}
  ${If} $PrevLocation != ""
  ${AndIf} $PrevLocation != $INSTDIR
    ${If} $PrevPathEntry != ""
      StrCpy $R0 $PrevPathEntry
      StrCpy $R1 remove
      Call EditPath
      StrCpy $PrevPathEntry ""
    ${EndIf}
    StrCpy $R0 $PrevLocation
    Call RemoveProgramFiles
  ${EndIf}

  SetOutPath "$INSTDIR"
  ${If} ${RunningX64}
    File "${HOST_EXE}"
    File "/oname=${PLUGIN_NAME}" "${DLL64}"
    ${Log} "Placed $INSTDIR\tovarin-host.exe"
    ${Log} "Placed $INSTDIR\${PLUGIN_NAME} (64-bit, the one tovarin-host loads)"
  ${Else}
    ${Log} "tovarin-host is a 64-bit program and this Windows is 32-bit: it is not installed"
  ${EndIf}
  File "/oname=README.md" "${README}"
  File "/oname=LICENSE.txt" "${LICENSE}"
  !insertmacro PlaceDocuments

  ${If} $PlugInFolder != ""
    StrCpy $R0 $PlugInFolder
    Call MakeFolder
    ${If} $HostWidth == 64
      File "/oname=$PlugInFile" "${DLL64}"
    ${Else}
      File "/oname=$PlugInFile" "${DLL32}"
    ${EndIf}
    ${Log} "Placed $PlugInFile ($HostWidth-bit)"
    ${GetParent} $ListFile $R0
    Call MakeFolder
    File "/oname=$ListFile" "${LIST}"
    ${Log} "Placed $ListFile"
  ${EndIf}

  ${If} ${RunningX64}
    ; The PATH entry is this installation's only while it added it (a user's
    ; own entry for the same folder stays at uninstall).
    StrCpy $PathEntry ""
    ${If} $PrevPathEntry == $INSTDIR
      StrCpy $PathEntry $INSTDIR
    ${Else}
      StrCpy $R0 $INSTDIR
      StrCpy $R1 add
      Call EditPath
      ${If} $R2 == ""
        StrCpy $PathEntry $INSTDIR
        ${Log} "Put $INSTDIR on the PATH (new consoles find tovarin-host)"
      ${Else}
        ${Log} "PATH not changed: $R2. Add $INSTDIR to it by hand to run tovarin-host from any folder."
      ${EndIf}
    ${EndIf}
    SetShellVarContext all
    CreateShortcut "$SMPROGRAMS\${START_MENU_NAME}" "$SYSDIR\cmd.exe" '/k "$INSTDIR\tovarin-host.exe" --version' "$INSTDIR\tovarin-host.exe" 0 SW_SHOWNORMAL "" "A console in the Tovarin folder, for tovarin-host"
    ${Log} "Placed $SMPROGRAMS\${START_MENU_NAME}"
  ${EndIf}
SectionEnd

Section /o "Start the Alpaca server (tovarin-host serve) when I log on" SecServe
  ${If} ${RunningX64}
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    CreateShortcut "$SMSTARTUP\${STARTUP_NAME}" "$INSTDIR\tovarin-host.exe" "serve" "$INSTDIR\tovarin-host.exe" 0 SW_SHOWMINIMIZED "" "tovarin-host serve: the focuser for Alpaca programs"
    ${Log} "Placed $SMSTARTUP\${STARTUP_NAME}: tovarin-host serve starts at logon"
    ${If} $PrevStartup != ""
    ${AndIf} $PrevStartup != "$SMSTARTUP\${STARTUP_NAME}"
      Delete $PrevStartup
    ${EndIf}
    StrCpy $PrevStartup "$SMSTARTUP\${STARTUP_NAME}"
  ${EndIf}
SectionEnd

Section "-Record"
  ${IfNot} ${SectionIsSelected} ${SecServe}
  ${AndIf} $PrevStartup != ""
    Delete $PrevStartup
    ${Log} "Removed $PrevStartup: serve no longer starts at logon"
    StrCpy $PrevStartup ""
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tovarin focuser driver"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tovarin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tovarin-host.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegStr HKLM "${UNINSTALL_KEY}" "TheSkyXFolder" "$TheSkyX"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "PlugInFile" "$PlugInFile"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "ListFile" "$ListFile"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "CreatedFolders" "$CreatedFolders"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "PathEntry" "$PathEntry"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "StartupShortcut" "$PrevStartup"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ${If} $TheSkyX == ""
    StrCpy $FinishText "Tovarin ${VERSION} is installed, without the plug-in: no TheSkyX folder was chosen. Run setup again to place it.$\r$\n$\r$\n"
  ${Else}
    StrCpy $FinishText "Tovarin ${VERSION} is installed.$\r$\n$\r$\nTheSkyX: $TheSkyX, $HostWidth-bit (read from ${HOST_PROGRAM})$\r$\nPlug-in: $PlugInFile$\r$\nHardware list: $ListFile$\r$\n$\r$\nRestart TheSkyX and choose Tovarin, Tovarin Focuser in its focuser setup.$\r$\n$\r$\n"
  ${EndIf}
  ${If} ${RunningX64}
    StrCpy $FinishText "$FinishTexttovarin-host: $INSTDIR\tovarin-host.exe, on the PATH of every new console."
  ${EndIf}
  ${Log} "Installed in $INSTDIR"
  FileClose $LogFile
  StrCpy $LogFile ""
  CopyFiles /SILENT "$PLUGINSDIR\install.log" "$INSTDIR\install.log"
SectionEnd

; $R0 an option ("/THESKYX="): $R1 its value, the error flag set when the
; command line lacks it. Takes it as cmd and PowerShell write it
; (/THESKYX="C:\a b") and as programs that quote every argument do
; ("/THESKYX=C:\a b").
Function GetOption
  ${GetParameters} $R2
  StrLen $R3 $R0
  StrCpy $R4 0
  ClearErrors
  ${Do}
    StrCpy $R5 $R2 $R3 $R4
    ${If} $R5 == ""
      SetErrors
      Return
    ${EndIf}
    StrCpy $R6 " "
    ${If} $R4 > 0
      IntOp $R6 $R4 - 1
      StrCpy $R6 $R2 1 $R6
    ${EndIf}
    ${If} $R5 == $R0
      ${If} $R6 == " "
      ${OrIf} $R6 == '"'
        ${Break}
      ${EndIf}
    ${EndIf}
    IntOp $R4 $R4 + 1
  ${Loop}
  ; The value ends at the quote that closes it, else at a space.
  IntOp $R4 $R4 + $R3
  StrCpy $R5 " "
  StrCpy $R7 $R2 1 $R4
  ${If} $R7 == '"'
    StrCpy $R5 '"'
    IntOp $R4 $R4 + 1
  ${ElseIf} $R6 == '"'
    StrCpy $R5 '"'
  ${EndIf}
  StrCpy $R1 ""
  ${Do}
    StrCpy $R7 $R2 1 $R4
    ${If} $R7 == ""
    ${OrIf} $R7 == $R5
      ${Break}
    ${EndIf}
    StrCpy $R1 "$R1$R7"
    IntOp $R4 $R4 + 1
  ${Loop}
  ClearErrors
FunctionEnd

Function .onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  Call ReadRecord
  ; An upgrade stays where the installation before it is, unless /D= says otherwise.
  ${If} $PrevLocation != ""
  ${AndIf} $INSTDIR == "$PROGRAMFILES64\Tovarin"
    StrCpy $INSTDIR $PrevLocation
  ${EndIf}
  Call FindTheSkyX
  ; The folder proposed: the one given, else the one the installation before
  ; this one used, else the first found.
  StrCpy $R0 "/THESKYX="
  Call GetOption
  ${IfNot} ${Errors}
    StrCpy $TheSkyX $R1
  ${Else}
    ReadRegStr $TheSkyX HKLM "${UNINSTALL_KEY}" "TheSkyXFolder"
    ${If} $TheSkyX == ""
    ${AndIf} $Found != ""
      ${WordFind} "$Found" "|" "+1" $TheSkyX
    ${EndIf}
  ${EndIf}
  StrCpy $R0 "/SERVEATLOGON"
  Call GetOption
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecServe}
  ${ElseIf} $PrevStartup != ""
    !insertmacro SelectSection ${SecServe}
  ${EndIf}
FunctionEnd

Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  Call un.ReadRecord
  StrCpy $PlugInFile ""
FunctionEnd

Section "Uninstall"
  Call un.OpenLog
  ${Log} "Removing Tovarin ${VERSION} from $INSTDIR"
  StrCpy $PrevLocation ""
  Call un.RequireAllFree
  ${If} $PrevPlugInFile != ""
  ${AndIf} ${FileExists} $PrevPlugInFile
    Delete $PrevPlugInFile
    ${Log} "Removed $PrevPlugInFile"
  ${EndIf}
  ${If} $PrevListFile != ""
  ${AndIf} ${FileExists} $PrevListFile
    Delete $PrevListFile
    ${Log} "Removed $PrevListFile"
  ${EndIf}
  StrCpy $R0 $PrevCreated
  Call un.RemoveCreatedFolders
  ${If} $PrevPathEntry != ""
    StrCpy $R0 $PrevPathEntry
    StrCpy $R1 remove
    Call un.EditPath
    ${If} $R2 == ""
      ${Log} "Took $PrevPathEntry off the PATH"
    ${Else}
      ${Log} "PATH not changed: $R2. Remove $PrevPathEntry from it by hand."
    ${EndIf}
  ${EndIf}
  SetShellVarContext all
  Delete "$SMPROGRAMS\${START_MENU_NAME}"
  ${If} $PrevStartup != ""
    Delete $PrevStartup
    ${Log} "Removed $PrevStartup"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The settings (%APPDATA%\Tovarin\settings.ini) are the user's: they stay.
  FileClose $LogFile
  StrCpy $LogFile ""
  StrCpy $R0 $INSTDIR
  Call un.RemoveProgramFiles
SectionEnd
