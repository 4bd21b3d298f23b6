# Where TheSkyX looks, below its own folder: its focuser plug-ins, and the
# hardware lists that name them; and the hardware list's file name. The build,
# the install checks and the documented install table all take them from here.
set(TOVARIN_PLUGIN_SUBDIR "Resources/Common/PlugIns/FocuserPlugIns")
set(TOVARIN_LIST_SUBDIR "Resources/Common/Miscellaneous Files")
set(TOVARIN_LIST_FILE "focuserlist Tovarin.txt")
