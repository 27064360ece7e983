# Every outside package of the build, found once. Folders use the imported targets named here and
# test LUMAFON_HAVE_QT instead of looking for packages or for each other's targets.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Crypto (DES, MD5, SHA-256, Ed25519), stores, downloads, pictures.
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET GLOBAL nettle hogweed)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET GLOBAL libpq)
pkg_check_modules(LIBNATS REQUIRED IMPORTED_TARGET GLOBAL libnats)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)
find_package(JPEG REQUIRED)
find_package(CLI11 CONFIG REQUIRED)

# Speech: G.729 Annex A, echo cancelling and noise suppression; sound devices.
pkg_check_modules(BCG729 REQUIRED IMPORTED_TARGET GLOBAL libbcg729)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET GLOBAL speexdsp)
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET GLOBAL libpulse-simple)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET GLOBAL libpulse)

# Pictures: cameras through libv4l2, the MPEG-4 codecs and RGB/YUV conversion of libavcodec.
pkg_check_modules(LIBV4L2 REQUIRED IMPORTED_TARGET GLOBAL libv4l2)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET GLOBAL libavcodec libavutil libswscale)

# Net phone calls: RTP audio streams, their jitter buffer, echo canceller and telephone events.
pkg_check_modules(MEDIASTREAMER REQUIRED IMPORTED_TARGET GLOBAL mediastreamer ortp bctoolbox)

# The telephone gateway's SIP trunk: sofia-sip's user agent, SDP parser and digest answers.
pkg_check_modules(SOFIA_SIP REQUIRED IMPORTED_TARGET GLOBAL sofia-sip-ua)

# Idle time and the full-screen test of the automatic presence, when X11 is there.
pkg_check_modules(X11_PROBE IMPORTED_TARGET GLOBAL x11 xscrnsaver)

# Qt 6 for the desktop programs and their tests; without it only the headless programs are built.
set(LUMAFON_HAVE_QT OFF)
if(LUMAFON_GUI)
  find_package(Qt6 COMPONENTS Gui Widgets PrintSupport Test DBus QUIET)
  if(Qt6_FOUND)
    set(LUMAFON_HAVE_QT ON)
  else()
    message(STATUS "Qt 6 Widgets not found: the desktop programs are not built")
  endif()
endif()
# Qt WebEngine for the service pages' plugin; without it the client shows its pages in the default
# browser or its text view.
set(LUMAFON_HAVE_WEBENGINE OFF)
if(LUMAFON_HAVE_QT)
  find_package(Qt6 COMPONENTS WebEngineWidgets QUIET)
  if(Qt6WebEngineWidgets_FOUND)
    set(LUMAFON_HAVE_WEBENGINE ON)
  else()
    message(STATUS "Qt 6 WebEngine not found: the service pages' web view is not built")
  endif()
endif()

# Tests and benchmarks.
find_package(GTest REQUIRED)
if(NOT LUMAFON_FUZZ)
  find_package(benchmark REQUIRED)
  pkg_check_modules(ENET IMPORTED_TARGET GLOBAL libenet)
endif()
