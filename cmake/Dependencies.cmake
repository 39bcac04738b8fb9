# Every library the engine links, found once for all targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
# The Linux desktop layer: keychain on the Secret Service, notifications and
# the launcher-entry badge on the session bus.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
# The desktop window (shell/host): GTK 3, WebKitGTK 4.1 and Brotli, optional
# so the engine and command trees build without them. Found here, before the
# interface's directory: its window tests run only where the test-hooks
# window (`--automation`) is built.
pkg_check_modules(WEBKIT IMPORTED_TARGET GLOBAL webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(BROTLI IMPORTED_TARGET GLOBAL libbrotlienc libbrotlidec)
set(OSTRAKON_HOST_AUTOMATION OFF)
if(WEBKIT_FOUND AND BROTLI_FOUND AND OSTRAKON_TEST_HOOKS AND NOT OSTRAKON_FUZZ)
  set(OSTRAKON_HOST_AUTOMATION ON)
endif()
find_package(OpenSSL 3.0 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
if(OSTRAKON_TESTS OR OSTRAKON_BENCH)
  find_package(GTest REQUIRED)
endif()
if(OSTRAKON_BENCH)
  find_package(benchmark REQUIRED)
endif()
