#!/usr/bin/env bash
# Builds OpenCV (core, imgproc, imgcodecs with PNG) for 64-bit Windows from Debian's own source
# packages, once per machine, and prints the install folder to give CMake as SA_OPENCV_MINGW_DIR
# (SA_BENCHMARK_MINGW_DIR for the benchmark). The scripts that configure the windows preset run it.
#   scripts/opencv_mingw.sh             OpenCV, for the Windows build
#   scripts/opencv_mingw.sh benchmark   Google Benchmark, for the Windows benchmarks only
#
# The install is kept outside the work tree, in a folder named after the source versions, the
# build options and the compiler, so any change to one of them builds anew. A lock keeps two runs
# from building at once, and the stamp is written last: an interrupted build is built again.
# Progress goes to stderr; stdout carries only the folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/packages.sh"

cache_root=${SA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/status_automation}/opencv-mingw
mkdir -p "$cache_root"
exec 9>"$cache_root/lock"
flock 9

say() { echo "opencv_mingw: $*" >&2; }

cxx=x86_64-w64-mingw32-g++-posix
if ! command -v "$cxx" >/dev/null || ! command -v flock >/dev/null; then
  install_packages "${WINDOWS_PACKAGES[@]}" >&2
fi

# Debian's +dfsg repack has no 3rdparty/ folder, so every bundled library is off, and so is all
# the rest that a template match does not need. PNG comes from Debian's libpng, built here; BMP
# and the other formats OpenCV decodes with its own code stay in. OpenCV looks for pthread.h only on Unix targets:
# without the last two options its parallel framework would be "none".
OPENCV_OPTIONS=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_LIST=core,imgproc,imgcodecs
  -DCPU_DISPATCH=AVX2 -DENABLE_PRECOMPILED_HEADERS=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF
  -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF
  -DBUILD_DOCS=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF
  -DBUILD_opencv_js=OFF -DBUILD_ZLIB=OFF -DBUILD_PNG=OFF -DBUILD_JPEG=OFF -DBUILD_TIFF=OFF
  -DBUILD_WEBP=OFF -DBUILD_OPENJPEG=OFF -DBUILD_JASPER=OFF -DBUILD_OPENEXR=OFF -DBUILD_IPP_IW=OFF
  -DBUILD_ITT=OFF -DBUILD_PROTOBUF=OFF -DWITH_PNG=ON -DWITH_JPEG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF
  -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF -DWITH_IPP=OFF -DWITH_TBB=OFF
  -DWITH_OPENCL=OFF -DWITH_ITT=OFF -DWITH_ADE=OFF -DWITH_PROTOBUF=OFF -DWITH_EIGEN=OFF
  -DWITH_LAPACK=OFF -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_DSHOW=OFF -DWITH_MSMF=OFF
  -DWITH_WIN32UI=OFF -DWITH_DIRECTX=OFF -DWITH_VTK=OFF -DWITH_QUIRC=OFF -DWITH_QT=OFF -DWITH_GTK=OFF
  -DWITH_OPENGL=OFF -DWITH_CUDA=OFF -DWITH_OPENVX=OFF -DWITH_GDAL=OFF -DWITH_GDCM=OFF -DWITH_VA=OFF
  -DWITH_VA_INTEL=OFF -DWITH_OBSENSOR=OFF -DWITH_OPENMP=OFF -DWITH_1394=OFF -DWITH_V4L=OFF
  -DWITH_PTHREADS_PF=ON -DHAVE_PTHREAD=1
)
BENCHMARK_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF
  -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_INSTALL_DOCS=OFF -DBUILD_SHARED_LIBS=OFF -DHAVE_STD_REGEX=ON
  -DHAVE_STEADY_CLOCK=ON)
PNG_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF
  -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=ON -DSKIP_INSTALL_PROGRAMS=ON)

# A private apt state: Debian's source index, derived from the machine's own binary entries,
# without touching the system's configuration.
apt_dir=$cache_root/apt
APT=(-o APT::Sandbox::User="$(id -un)" -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache")
refresh_index() {
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] && sed -n -E 's/^deb[[:space:]]/deb-src /p' "$f" >"$apt_dir/sources.list.d/$(basename "$f").list"
  done
  say "reading Debian's source index"
  apt-get "${APT[@]}" update -qq >&2
}
# Every version the index offers, newest first.
source_versions() {
  apt-cache "${APT[@]}" showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV | uniq
}

what=${1:-opencv}
options_hash() {
  { printf '%s\n' "$@"
    "$cxx" --version | head -n 1
    dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev 2>/dev/null || true
    cat "$here/cmake/mingw-w64.cmake"; } | sha256sum | cut -c1-16
}
cache_key() {
  if [ "$what" = benchmark ]; then
    benchmark_version=$(source_versions benchmark | head -n 1)
    [ -n "$benchmark_version" ] || return 1
    key=benchmark-${benchmark_version}-$(options_hash "${BENCHMARK_OPTIONS[@]}")
    key=${key//[^A-Za-z0-9.+_-]/_}
    return 0
  fi
  opencv_version=$(source_versions opencv | head -n 1)
  png_versions=$(source_versions libpng1.6)
  [ -n "$opencv_version" ] && [ -n "$png_versions" ] || return 1
  local options_hash
  options_hash=$(options_hash "${OPENCV_OPTIONS[@]}" "${PNG_OPTIONS[@]}")
  # libpng's newest revision is not always downloadable: the key names the newest the index
  # offers, and the stamp the one that was built.
  key=opencv-${opencv_version}-png-$(echo "$png_versions" | head -n 1)-$options_hash
  key=${key//[^A-Za-z0-9.+_-]/_}
}

if [ -d "$apt_dir/lists" ] && cache_key && [ -f "$cache_root/$key/stamp" ]; then
  echo "$cache_root/$key/install"
  exit 0
fi

install_packages "${WINDOWS_PACKAGES[@]}" libz-mingw-w64-dev dpkg-dev patch xz-utils >&2
refresh_index
cache_key || { say "Debian's source index has no source package for $what"; exit 1; }
dest=$cache_root/$key
if [ -f "$dest/stamp" ]; then
  echo "$dest/install"
  exit 0
fi

started=$(date +%s)
rm -rf "$dest"
mkdir -p "$dest/work"
work=$dest/work

# Fetches a source package's files through apt (hash-checked), leaving out the files that
# match $2, and unpacks it with Debian's patches applied.
fetch_source() {
  local spec=$1 skip=$2 into=$3 uris
  uris=$(cd "$work" && apt-get "${APT[@]}" source --print-uris -qq "$spec") || return 1
  local uri file size hash
  while read -r uri file size hash; do
    [[ $file == *.dsc ]] && continue
    [ -n "$skip" ] && [[ $file == $skip ]] && continue
    uri=${uri#\'}; uri=${uri%\'}
    say "downloading $file ($((size / 1024 / 1024)) MB)"
    /usr/lib/apt/apt-helper "${APT[@]}" download-file "$uri" "$work/$file" "$hash" >/dev/null || return 1
  done <<<"$uris"
  mkdir -p "$into"
  local orig
  for orig in "$work"/*.orig.tar.*; do tar -xf "$orig" -C "$into" --strip-components=1; done
  tar -xf "$work"/*.debian.tar.* -C "$into"
  if [ -f "$into/debian/patches/series" ]; then
    local patch_name
    while read -r patch_name _; do
      [ -z "$patch_name" ] || [[ $patch_name == \#* ]] && continue
      # Patches of the contrib modules only, which are left out.
      grep -E '^\+\+\+ ' "$into/debian/patches/$patch_name" | grep -qv ' b/contrib/' || continue
      patch -d "$into" -p1 -s <"$into/debian/patches/$patch_name" >&2
    done <"$into/debian/patches/series"
  fi
  rm -f "$work"/*.tar.* "$work"/*.dsc
}

install=$dest/install
toolchain=$here/cmake/mingw-w64.cmake

if [ "$what" = benchmark ]; then
  fetch_source "benchmark=$benchmark_version" "" "$work/benchmark" ||
    { say "benchmark $benchmark_version could not be downloaded"; exit 1; }
  say "building Google Benchmark $benchmark_version"
  cmake -S "$work/benchmark" -B "$work/benchmark-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$install" -DGIT_VERSION="${benchmark_version%%-*}" "${BENCHMARK_OPTIONS[@]}" \
    >"$dest/configure.log"
  cmake --build "$work/benchmark-build" --parallel 2 >"$dest/build.log"
  cmake --install "$work/benchmark-build" >/dev/null
  rm -rf "$work"
  printf 'benchmark %s\nseconds %s\n' "$benchmark_version" "$(($(date +%s) - started))" >"$dest/stamp"
  say "built in $(($(date +%s) - started)) s: $install"
  echo "$install"
  exit 0
fi

png_done=""
while read -r png_version; do
  if fetch_source "libpng1.6=$png_version" "" "$work/libpng"; then
    png_done=$png_version
    break
  fi
  say "libpng1.6 $png_version could not be downloaded; trying an older revision"
  rm -rf "$work/libpng" "$work"/*.tar.* "$work"/*.dsc
done <<<"$png_versions"
[ -n "$png_done" ] || { say "no revision of libpng1.6 could be downloaded"; exit 1; }
say "building libpng $png_done"
cmake -S "$work/libpng" -B "$work/libpng-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_INSTALL_PREFIX="$install" -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
  -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include "${PNG_OPTIONS[@]}" >/dev/null
cmake --build "$work/libpng-build" --parallel 2 >/dev/null
cmake --install "$work/libpng-build" >/dev/null

# The contrib modules are not needed: their 54 MB tarball is left out.
fetch_source "opencv=$opencv_version" "*orig-contrib*" "$work/opencv" ||
  { say "opencv $opencv_version could not be downloaded"; exit 1; }
say "building OpenCV $opencv_version (core, imgproc, imgcodecs); this takes about 15 minutes on two cores"
cmake -S "$work/opencv" -B "$work/opencv-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_INSTALL_PREFIX="$install" -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
  -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include -DPNG_LIBRARY="$install/lib/libpng16.a" \
  -DPNG_PNG_INCLUDE_DIR="$install/include" "${OPENCV_OPTIONS[@]}" >"$dest/configure.log"
cmake --build "$work/opencv-build" --parallel 2 >"$dest/build.log"
cmake --install "$work/opencv-build" >/dev/null
rm -rf "$work"

printf 'opencv %s\nlibpng1.6 %s\nseconds %s\n' "$opencv_version" "$png_done" "$(($(date +%s) - started))" >"$dest/stamp"
say "built in $(($(date +%s) - started)) s: $install"
echo "$install"
