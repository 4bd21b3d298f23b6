# Where TheSkyX looks, below its own folder: its focuser plug-ins, and the
# hardware lists that name them; and the hardware list's file name. The build,
# the install checks and the documented install table all take them from here.
set(TOVARIN_PLUGIN_SUBDIR "Resources/Common/PlugIns/FocuserPlugIns")
# A 64-bit TheSkyX on Windows whose Resources/Common has a plug-in folder of
# its own for 64-bit drivers loads them from here instead.
set(TOVARIN_PLUGIN64_SUBDIR "Resources/Common/PlugIns64/FocuserPlugIns")
set(TOVARIN_LIST_SUBDIR "Resources/Common/Miscellaneous Files")
set(TOVARIN_LIST_FILE "focuserlist Tovarin.txt")
# Where the Debian package puts the plug-in, below /usr (and the program
# looks for it, below its own prefix), and the hardware list.
set(TOVARIN_DEB_PLUGIN_DIR "lib/tovarin")
set(TOVARIN_DEB_LIST_DIR "share/tovarin")
