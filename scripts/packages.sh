# Sourced by the set-up scripts: the Debian packages each build needs, and
# installing the ones that are missing.

# Native build, tests and the sanitizer build.
native_packages=(cmake g++ make pkg-config libjsoncpp-dev libyaml-cpp-dev libboost-dev
                 libboost-date-time-dev libgtest-dev libgmock-dev libmodbus-dev libbenchmark-dev)

# The armhf libraries the ARM programs and tests run on under qemu, as a
# gateway has them: qemu loads the C library and every other library from
# the machine's multiarch directories, where these packages install them
# (the cross toolchain's own copy of the C library is for linking only).
armhf_runtime_packages=(libc6:armhf libgcc-s1:armhf libstdc++6:armhf libjsoncpp25:armhf
                        libyaml-cpp0.7:armhf libmodbus5:armhf)

# Cross build for armhf and its tests under qemu. The :armhf -dev packages
# are installed beside the native ones through multiarch, except yaml-cpp:
# Debian's libyaml-cpp-dev cannot be installed for two architectures at once,
# so the cross build takes the armhf runtime library and the native
# package's headers, which are the same for every architecture.
armhf_packages=(cmake make crossbuild-essential-armhf qemu-user libyaml-cpp-dev
                libjsoncpp-dev:armhf libboost-dev:armhf libboost-date-time-dev:armhf
                libgtest-dev:armhf libgmock-dev:armhf libmodbus-dev:armhf
                libbenchmark-dev:armhf "${armhf_runtime_packages[@]}")

# The Debian packaging tools of scripts/package.sh (dpkg-shlibdeps,
# dpkg-buildflags, dpkg-parsechangelog; help2man for the manual pages).
packaging_packages=(dpkg-dev help2man)

# How long apt-get waits for the package manager's locks that another
# process holds (an installation or an update on a shared machine) before
# it gives up, in seconds.
apt_lock_timeout=${TARSEL_APT_LOCK_TIMEOUT:-600}

# Adds armhf to dpkg's architectures, so that the :armhf packages can be
# installed, when it is not there yet.
enable_armhf() {
  local sudo=""
  dpkg --print-foreign-architectures | grep -qx armhf && return 0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo dpkg --add-architecture armhf
}

# Whether package $1 is installed. A name without an architecture means the
# machine's own architecture (or an architecture-independent package); a
# plain "dpkg -s name" cannot tell, and fails, once the :armhf instance of
# the same package is installed too.
package_installed() {
  local name=$1 native
  if [[ $name == *:* ]]; then
    [ "$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null)" = "install ok installed" ]
    return
  fi
  native=$(dpkg --print-architecture)
  dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null |
    grep -Eq "^($native|all) install ok installed$"
}

# Whether the file $1 is an ELF file (a program or a library).
is_elf() {
  [ "$(head -c4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]
}

# Installs those of the given packages that are missing; runs apt-get update
# only when something is missing. Both wait for the locks of apt and dpkg
# (apt_lock_timeout) rather than fail at once when another process holds
# them.
install_missing() {
  local missing=() p sudo=""
  for p in "$@"; do
    package_installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  local wait=(-o "DPkg::Lock::Timeout=$apt_lock_timeout")
  $sudo apt-get "${wait[@]}" update -qq
  # All the given packages are named, the installed ones too, so that apt
  # keeps them rather than removing one to make room for another.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${wait[@]}" install -y -qq \
    --no-install-recommends "$@"
  for p in "$@"; do
    package_installed "$p" || { echo "package $p is still missing" >&2; return 1; }
  done
}
