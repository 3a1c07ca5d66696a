# The Debian package (scripts/package makes it): CPack's DEB generator over
# two builds of the tree, configured alike for the prefix /usr, installed
# into one staging directory by their own install rules: first a static
# build (MRCOPS_PACKAGE_STATIC_BUILD), for its archives, its targets file
# and its mrcops-NAME-static.pc files, then this shared build, whose tool,
# Tk extension, Python module and pkg-config files use the shared libraries
# and take the places the static build's had.  Whatever the install rules
# install is packaged, nothing is listed here.
# Included from the top-level CMakeLists after Install.cmake; without a
# static build to take, it sets nothing up.

set(MRCOPS_PACKAGE_STATIC_BUILD "" CACHE PATH
  "A static build of this tree whose libraries the Debian package holds beside this build's shared ones")
if(NOT MRCOPS_PACKAGE_STATIC_BUILD)
  return()
endif()

if(NOT BUILD_SHARED_LIBS)
  message(FATAL_ERROR "MRCOPS_PACKAGE_STATIC_BUILD: the package is made from a shared build (-DBUILD_SHARED_LIBS=ON)")
endif()
if(NOT MRCOPS_BUILD_PYTHON)
  message(FATAL_ERROR "MRCOPS_PACKAGE_STATIC_BUILD: the package holds the Python module (-DMRCOPS_BUILD_PYTHON=ON)")
endif()
if(NOT EXISTS ${MRCOPS_PACKAGE_STATIC_BUILD}/CMakeCache.txt)
  message(FATAL_ERROR "MRCOPS_PACKAGE_STATIC_BUILD: no build at ${MRCOPS_PACKAGE_STATIC_BUILD}")
endif()
# Both installs must land in the same places.
load_cache(${MRCOPS_PACKAGE_STATIC_BUILD} READ_WITH_PREFIX static_
  BUILD_SHARED_LIBS CMAKE_INSTALL_PREFIX CMAKE_INSTALL_LIBDIR)
if(static_BUILD_SHARED_LIBS)
  message(FATAL_ERROR "MRCOPS_PACKAGE_STATIC_BUILD: ${MRCOPS_PACKAGE_STATIC_BUILD} is a shared build")
endif()
if(NOT static_CMAKE_INSTALL_PREFIX STREQUAL CMAKE_INSTALL_PREFIX OR
   NOT static_CMAKE_INSTALL_LIBDIR STREQUAL CMAKE_INSTALL_LIBDIR)
  message(FATAL_ERROR "MRCOPS_PACKAGE_STATIC_BUILD: ${MRCOPS_PACKAGE_STATIC_BUILD} installs into "
    "${static_CMAKE_INSTALL_PREFIX} (${static_CMAKE_INSTALL_LIBDIR}), this build into "
    "${CMAKE_INSTALL_PREFIX} (${CMAKE_INSTALL_LIBDIR})")
endif()

# The version and the maintainer come from the changelog's first entry, so
# a new version cannot be packaged without one.
set(MRCOPS_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/packaging)
file(READ ${MRCOPS_PACKAGE_DIR}/changelog changelog)
if(NOT changelog MATCHES "^mrcops \\(([^ ()]+)-([^ ()-]+)\\) [^\n]+\n")
  message(FATAL_ERROR "packaging/changelog: the first line is not 'mrcops (VERSION-REVISION) ...'")
endif()
set(version ${CMAKE_MATCH_1})
set(revision ${CMAKE_MATCH_2})
if(NOT version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: its first entry is for ${version}, the project is at "
    "${PROJECT_VERSION}: the new version needs an entry")
endif()
if(NOT changelog MATCHES "\n -- ([^\n]+ <[^>\n]+>)  [^\n]+\n")
  message(FATAL_ERROR "packaging/changelog: no ' -- NAME <ADDRESS>  DATE' line")
endif()
set(CPACK_PACKAGE_CONTACT "${CMAKE_MATCH_1}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mrcops)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${revision})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${MRCOPS_PACKAGE_STATIC_BUILD};mrcops;ALL;/"
  "${PROJECT_BINARY_DIR};mrcops;ALL;/")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "image processing for electron microscopy: tool, libraries, Python module")
set(CPACK_PACKAGE_DESCRIPTION "mrcops pastes, resamples, bins and converts MRC2014 images, stacks and
volumes, compensates them for the microscope's contrast transfer function,
maps and measures connected regions and searches for a reference.
.
This package holds the command-line tool mrcops with its manual page, the
C libraries (shared and static) with their headers, CMake package and
pkg-config files, the Python 3 module mrcops working on numpy arrays, and
the Tk photo-image format IP for imaging-plate files as a loadable Tcl
extension (package require tkipformat).")

# Depends: what the binaries link, found by dpkg-shlibdeps (the project's
# own shared libraries are private ones, in lib/<multiarch>/mrcops), and
# what the Python module imports: the interpreter it was built for and numpy.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${MRCOPS_INSTALL_LIBDIR})
string(REGEX REPLACE "^/" "" CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS})
math(EXPR next_minor "${Python3_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${next_minor}), python3-numpy")
# Building against the libraries: the C++ runtime's development files
# (every library's Libs and link interface name it, for a C program), FFTW
# for a static link, Tcl's and Tk's headers for the Tk format.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  string(REGEX MATCH "^[0-9]+" gcc_major ${CMAKE_CXX_COMPILER_VERSION})
  set(cxx_dev libstdc++-${gcc_major}-dev)
else()
  set(cxx_dev libstdc++-dev)
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "${cxx_dev}, libfftw3-dev, tcl8.6-dev, tk8.6-dev")

# The Debian files and the compressions Debian's tools would make, added to
# the staging tree before it is packed.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageStaging.cmake)
set(CPACK_MRCOPS_PACKAGE_DIR ${MRCOPS_PACKAGE_DIR})
set(CPACK_MRCOPS_LIBDIR ${MRCOPS_INSTALL_LIBDIR})
set(CPACK_MRCOPS_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_MRCOPS_STRIP ${CMAKE_STRIP})

include(CPack)
