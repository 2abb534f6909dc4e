; The Pravelo SAT installer: a per-machine, 64-bit installation of the integrator, its tools and the
; SAT libraries. packaging/windows/make-installer builds it and defines:
;   VERSION  the product's version (x.y.z)        OUTFILE  the installer to write
;   X64DIR   the x64 installation folder as packaging/windows/lay-out lays it out
;   X86DIR   (optional) the x86 one: its SAT libraries and sat-cli go to x86\ for 32-bit hosts
;   DOCDIR   the source tree, for README.md and docs\settings.md
;
; The program folder is also the shop's data folder (settings, journals, credential stores, logs,
; documents): an update writes only the installer's own files, and the uninstaller removes the data
; only when asked to (the "Dados da loja" option, or /PURGE).

Unicode true
Target amd64-unicode
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define PRODUCT "Pravelo SAT"
!define PROGRAM "PraveloSAT.exe"
!define UNINSTALLER "Uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\PraveloSAT"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "PraveloIntegrador"
!define LAYERS_KEY "Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers"
!define MUTEX "PraveloIntegradorSAT"
; Exit codes beside NSIS's own (1 cancelled by the user, 2 aborted): a bad switch, and an
; integrator still running, which a silent run cannot ask to be closed.
!define EXIT_BAD_SWITCH 2
!define EXIT_PROGRAM_RUNNING 3

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An update goes where the installed version is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileDescription" "Instalador do ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "LegalCopyright" "Pravelo"

LangString ProgramRunning ${LANG_PORTUGUESEBR} \
    "O ${PRODUCT} está em execução. Encerre-o (menu $\"Encerrar$\" do ícone ao lado do relógio) e clique em $\"Repetir$\"."
LangString BadAutorunSwitch ${LANG_PORTUGUESEBR} "Opção inválida: /AUTORUN aceita apenas 0 ou 1."
LangString GrantFailed ${LANG_PORTUGUESEBR} "Não foi possível executar runasgrant.exe"

; The functions the installer and the uninstaller both need, defined once for each ("un." prefix).
!macro SHARED_FUNCTIONS un
; True (1 on the stack) while an integrator runs in this session: its single-instance mutex exists.
; An integrator of another user or an elevated one refuses the opening (access denied), but exists.
Function ${un}IntegratorRunning
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${MUTEX}") p.r0 ?e'
    Pop $1
    ${If} $0 P<> 0
        System::Call 'kernel32::CloseHandle(p r0)'
        Push 1
    ${ElseIf} $1 = 5
        Push 1
    ${Else}
        Push 0
    ${EndIf}
FunctionEnd

; Files in use cannot be replaced or removed, and a running integrator would be left on a half-
; replaced folder: ask for it to be closed, or, without anyone to ask, end with its own exit code.
Function ${un}RequireIntegratorClosed
    ${Do}
        Call ${un}IntegratorRunning
        Pop $0
        ${IfThen} $0 = 0 ${|} ${ExitDo} ${|}
        ${If} ${Silent}
            SetErrorLevel ${EXIT_PROGRAM_RUNNING}
            Quit
        ${EndIf}
        ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramRunning)" IDRETRY`
            SetErrorLevel ${EXIT_PROGRAM_RUNNING}
            Quit
        ${EndIf}
    ${Loop}
FunctionEnd

; $0 := the Run value's text for this installation, as the program writes it itself (its path,
; quoted when it holds a blank), so the program finds its entry already in place.
Function ${un}AutorunText
    StrCpy $0 "$INSTDIR\${PROGRAM}"
    StrCpy $1 0
    ${Do}
        StrCpy $2 $0 1 $1
        ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
        ${If} $2 == " "
        ${OrIf} $2 == "$\t"
            StrCpy $0 '"$0"'
            ${ExitDo}
        ${EndIf}
        IntOp $1 $1 + 1
    ${Loop}
FunctionEnd

; $1 := 1 when the Run value is this installation's program, with or without arguments (the
; program adds --headless or --home there), else 0. The comparison ignores letter case, as paths do.
Function ${un}RunValueIsOurs
    Call ${un}AutorunText
    ReadRegStr $2 HKLM "${RUN_KEY}" "${RUN_VALUE}"
    StrLen $3 $0
    StrCpy $4 $2 $3
    StrCpy $5 $2 1 $3
    StrCpy $1 0
    ${If} $4 == $0
        ${If} $5 == ""
        ${OrIf} $5 == " "
            StrCpy $1 1
        ${EndIf}
    ${EndIf}
FunctionEnd
!macroend
!insertmacro SHARED_FUNCTIONS ""
!insertmacro SHARED_FUNCTIONS "un."

Section "!${PRODUCT}" SecProgram
    SectionIn RO
    Call RequireIntegratorClosed
    SetOutPath "$INSTDIR"
    File "${X64DIR}\${PROGRAM}"
    File "${X64DIR}\runasgrant.exe"
    File "${X64DIR}\sat-cli.exe"
    File "${X64DIR}\zlib.dll"
    File "${X64DIR}\zlib1.dll"
    SetOutPath "$INSTDIR\dll"
    File "${X64DIR}\dll\vexorlink.dll"
    SetOutPath "$INSTDIR\dlls\vexor"
    File "${X64DIR}\dlls\vexor\vexorlink.dll"
    SetOutPath "$INSTDIR\dlls\tolmar"
    File "${X64DIR}\dlls\tolmar\vexorlink.dll"
!ifdef X86DIR
    SetOutPath "$INSTDIR\x86"
    File "${X86DIR}\sat-cli.exe"
    File "${X86DIR}\zlib.dll"
    File "${X86DIR}\zlib1.dll"
    SetOutPath "$INSTDIR\x86\dll"
    File "${X86DIR}\dll\vexorlink.dll"
    SetOutPath "$INSTDIR\x86\dlls\vexor"
    File "${X86DIR}\dlls\vexor\vexorlink.dll"
    SetOutPath "$INSTDIR\x86\dlls\tolmar"
    File "${X86DIR}\dlls\tolmar\vexorlink.dll"
!endif
    SetOutPath "$INSTDIR\docs"
    File "${DOCDIR}\README.md"
    File "${DOCDIR}\docs\settings.md"

    ; The set-up step: every program of the folder runs with administrator rights for this user
    ; (the integrator writes the machine's Run value). runasgrant's boxes are lines on its output,
    ; so it never waits for anyone; they land in the installer's details.
    SetOutPath "$INSTDIR"
    nsExec::ExecToLog '"$INSTDIR\runasgrant.exe"'
    Pop $0
    ${If} $0 != 0
        DetailPrint "$(GrantFailed): $0"
    ${EndIf}

    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Pravelo"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Iniciar com o Windows" SecAutorun
    ; A value the program wrote for this installation (with --headless, say) is the shop's choice.
    Call RunValueIsOurs
    ${If} $1 = 0
        Call AutorunText
        WriteRegStr HKLM "${RUN_KEY}" "${RUN_VALUE}" $0
    ${EndIf}
SectionEnd

Section "-AutorunOff"
    ${IfNot} ${SectionIsSelected} ${SecAutorun}
        DeleteRegValue HKLM "${RUN_KEY}" "${RUN_VALUE}"
    ${EndIf}
SectionEnd

Function .onInit
    SetRegView 64
    SetShellVarContext all
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/AUTORUN=" $R1
    ${IfNot} ${Errors}
        ${If} $R1 == "0"
            !insertmacro UnselectSection ${SecAutorun}
        ${ElseIf} $R1 == "1"
            !insertmacro SelectSection ${SecAutorun}
        ${Else}
            MessageBox MB_OK|MB_ICONSTOP "$(BadAutorunSwitch)" /SD IDOK
            SetErrorLevel ${EXIT_BAD_SWITCH}
            Quit
        ${EndIf}
    ${EndIf}
    Call RequireIntegratorClosed
FunctionEnd

; What the installer wrote, and nothing else: other makers' libraries a technician put under dlls\,
; and the shop's files, keep their folders.
Section "un.${PRODUCT}" SecUnProgram
    SectionIn RO
    Call un.RequireIntegratorClosed
    Call un.RunValueIsOurs
    ${If} $1 = 1
        DeleteRegValue HKLM "${RUN_KEY}" "${RUN_VALUE}"
    ${EndIf}
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    ; runasgrant's marks for the programs that go (this user's only: another user's hive is not
    ; loaded here).
    DeleteRegValue HKCU "${LAYERS_KEY}" "$INSTDIR\${PROGRAM}"
    DeleteRegValue HKCU "${LAYERS_KEY}" "$INSTDIR\runasgrant.exe"
    DeleteRegValue HKCU "${LAYERS_KEY}" "$INSTDIR\sat-cli.exe"
    DeleteRegValue HKCU "${LAYERS_KEY}" "$INSTDIR\${UNINSTALLER}"

    Delete "$INSTDIR\${PROGRAM}"
    Delete "$INSTDIR\runasgrant.exe"
    Delete "$INSTDIR\sat-cli.exe"
    Delete "$INSTDIR\zlib.dll"
    Delete "$INSTDIR\zlib1.dll"
    Delete "$INSTDIR\dll\vexorlink.dll"
    Delete "$INSTDIR\dlls\vexor\vexorlink.dll"
    Delete "$INSTDIR\dlls\tolmar\vexorlink.dll"
    RMDir "$INSTDIR\dll"
    RMDir "$INSTDIR\dlls\vexor"
    RMDir "$INSTDIR\dlls\tolmar"
    RMDir "$INSTDIR\dlls"
    Delete "$INSTDIR\x86\sat-cli.exe"
    Delete "$INSTDIR\x86\zlib.dll"
    Delete "$INSTDIR\x86\zlib1.dll"
    Delete "$INSTDIR\x86\dll\vexorlink.dll"
    Delete "$INSTDIR\x86\dlls\vexor\vexorlink.dll"
    Delete "$INSTDIR\x86\dlls\tolmar\vexorlink.dll"
    RMDir "$INSTDIR\x86\dll"
    RMDir "$INSTDIR\x86\dlls\vexor"
    RMDir "$INSTDIR\x86\dlls\tolmar"
    RMDir "$INSTDIR\x86\dlls"
    RMDir "$INSTDIR\x86"
    Delete "$INSTDIR\docs\README.md"
    Delete "$INSTDIR\docs\settings.md"
    RMDir "$INSTDIR\docs"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; The shop's data, by the names the integrator gives it: a folder that also holds files of the
; shop's own making stays, with them.
Section /o "un.Dados da loja (configurações, diários, senhas guardadas, registros e documentos)" SecUnData
    Delete "$INSTDIR\integrador*.*"
    Delete "$INSTDIR\sat_journal.db*"
    Delete "$INSTDIR\nfe_journal.db*"
    Delete "$INSTDIR\PraveloIntegradorSAT.lock"
    Delete "$INSTDIR\nfe_services.ini"
    Delete "$INSTDIR\vexorlink.cnf"
    Delete "$INSTDIR\dx.ini"
    RMDir /r "$INSTDIR\XML_transmitir"
    RMDir /r "$INSTDIR\IntegradorLog"
    RMDir /r "$INSTDIR\logNF"
    RMDir /r "$INSTDIR\Schemas"
    RMDir /r "$INSTDIR\tmp"
    RMDir /r "$INSTDIR\dll"
    RMDir /r "$INSTDIR\dlls"
SectionEnd

Section "-un.Folder"
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
SectionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
    ${un.GetParameters} $R0
    ClearErrors
    ${un.GetOptions} $R0 "/PURGE" $R1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecUnData}
    ${EndIf}
    Call un.RequireIntegratorClosed
FunctionEnd
