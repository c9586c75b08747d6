# Every library of the core, found once; scripts/setup installs the packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)

set(QS_PKG_MODULES
  SQLCIPHER=sqlcipher
  OPENSSL=openssl
  CURL=libcurl
  ONIG=oniguruma
  UTF8PROC=libutf8proc
  OPENBLAS=openblas
  POPPLER=poppler-cpp
  TESSERACT=tesseract
  LEPT=lept
  LIBZIP=libzip
  PUGIXML=pugixml
  EXPAT=expat
  FREEXL=freexl
  UCHARDET=uchardet
  GMIME=gmime-3.0
  VIPS=vips-cpp
  EXIV2=exiv2
  TAGLIB=taglib
  SNDFILE=sndfile
  SAMPLERATE=samplerate
  BROTLIDEC=libbrotlidec
  BROTLIENC=libbrotlienc
  SECRET=libsecret-1
  GIO=gio-2.0
  CAIRO=cairo
  AVFORMAT=libavformat
  AVCODEC=libavcodec
  AVUTIL=libavutil
  FFTW=fftw3f
)
set(QS_PKG_TARGETS)
foreach(entry IN LISTS QS_PKG_MODULES)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 prefix)
  list(GET pair 1 module)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${module})
  list(APPEND QS_PKG_TARGETS PkgConfig::${prefix})
endforeach()

# Oniguruma's library also defines the POSIX regex functions under the C
# library's names (regcomp, regexec), with its own structures and flag values.
# Libraries in our processes that call the C library's (Mesa's driver
# configuration, Exiv2, Kerberos, JavaScriptCore) must get the C library's:
# named ahead of Oniguruma on the link line, the C library comes first in the
# dynamic linker's search order. Without it they get Oniguruma's compiler with
# the C library's flags, and under the address sanitizer, whose regexec asks
# for the C library's by version, a regex compiled by one and run by the other
# (Mesa's then hangs the desktop program at start). Passed through to the
# linker, as the C++ driver moves a plain -lc behind its own libraries.
get_target_property(qs_onig_libraries PkgConfig::ONIG INTERFACE_LINK_LIBRARIES)
set_target_properties(PkgConfig::ONIG PROPERTIES INTERFACE_LINK_LIBRARIES
                                                 "-Wl,-lc;${qs_onig_libraries}")

# SQLCipher's pkg-config names the include folder of sqlcipher/sqlite3.h; the
# SQLITE_HAS_CODEC define enables the key API in that header.
target_compile_definitions(PkgConfig::SQLCIPHER INTERFACE SQLITE_HAS_CODEC SQLITE_TEMP_STORE=2)

# The test support library (fixtures, fakes, the loopback HTTP server) serves
# the tests and the benchmarks.
if(QUILLSTONE_BUILD_TESTS OR QUILLSTONE_BUILD_BENCH)
  find_package(GTest REQUIRED)
  # Debian ships cpp-httplib as a shared library whose compile flags must match its build.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(QUILLSTONE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
