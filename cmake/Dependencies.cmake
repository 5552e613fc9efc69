# Every third-party library comes from Debian's packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
# Subject analysis: OpenCV 4.6 with the contrib saliency module. The contrib
# ximgproc module is linked by the tests alone, to hold SlicoSuperpixels to its
# SLICO: loading it pulls in the image codecs and their dependencies, tens of
# megabytes of resident memory the analysis does not need.
find_package(OpenCV 4.6 REQUIRED COMPONENTS core imgproc objdetect saliency ximgproc)
add_library(VeltraneOpenCV INTERFACE)
target_include_directories(VeltraneOpenCV SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(VeltraneOpenCV INTERFACE opencv_core opencv_imgproc opencv_objdetect opencv_saliency)

# IMPORTED_TARGET gives one target per pkg-config module; their include
# directories are marked SYSTEM so -Werror never trips on library headers.
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpmux libwebpdemux)
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
# libheif's own HEVC plugin ignores libde265's warnings; ours drives libde265 directly.
pkg_check_modules(DE265 REQUIRED IMPORTED_TARGET libde265)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(HWY REQUIRED IMPORTED_TARGET libhwy)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

# QtCore carries the workspace model and the presentation logic, which the
# bench tool links too; the widgets, D-Bus and QtTest serve the window alone.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
if(VELTRANE_BUILD_APP)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets DBus Test)
  # The window manager's close requests that Qt drops while a sheet blocks the window.
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
endif()
