# LMV_PLATFORM, the name of the platform that this build's module is for, as <os>-<arch>
# (linux-x86_64, windows-x86_64, linux-aarch64, ...): the jars keep the module under
# native/${LMV_PLATFORM}/, where the Java loader looks for the platform it runs on.
if(WIN32)
  set(LMV_PLATFORM_OS windows)
elseif(APPLE)
  set(LMV_PLATFORM_OS macos)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" LMV_PLATFORM_OS)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64)$")
  set(LMV_PLATFORM_ARCH x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(LMV_PLATFORM_ARCH aarch64)
else()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" LMV_PLATFORM_ARCH)
endif()
set(LMV_PLATFORM ${LMV_PLATFORM_OS}-${LMV_PLATFORM_ARCH})
