# What an installation or a package holds, below its top folder: the plug-in
# PLUGIN in the host's plug-in folder, its hardware list, the README and the
# licence, and tovarin-host (HOST) where it builds.
set(expected
  "TheSkyX/Resources/Common/PlugIns/FocuserPlugIns/${PLUGIN}"
  "TheSkyX/Resources/Common/Miscellaneous Files/focuserlist Tovarin.txt"
  "share/doc/Tovarin/README.md"
  "share/doc/Tovarin/LICENSE")
if(HOST)
  list(APPEND expected "bin/${HOST}")
endif()
