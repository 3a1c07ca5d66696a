# Installation: public headers, static libraries, the mrcops tool, a CMake
# package (find_package(mrcops) -> mrcops::<library>) and pkg-config files.
# Included last from the top-level CMakeLists, so every target exists; it
# names targets only; each library declares its own build and install
# include directories.
# The Tk extension and its pkgIndex.tcl are installed beside their target,
# the tool beside its own.

include(CMakePackageConfigHelpers)

set(MRCOPS_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/mrcops)
# The services' libraries carry short generic names (libmemory.a, libctf.a),
# so they live in a directory of their own rather than beside the system's.
set(MRCOPS_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/mrcops)
set(MRCOPS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/mrcops)
set(MRCOPS_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Link order matters for static libraries: users before what they use.
set(MRCOPS_EXPORTED_LIBRARIES
  imageops numerics layerline tkipformat
  labeling imagecore outputfile memory ctf gammq llcore largeip)

set(MRCOPS_PUBLIC_HEADERS
  ${PROJECT_SOURCE_DIR}/src/Objects/DataManip/mrcImage/src/mrcImage.h
  ${PROJECT_SOURCE_DIR}/src/numerics/numerics.h
  ${PROJECT_SOURCE_DIR}/src/layerline/llData.h
  ${PROJECT_SOURCE_DIR}/src/tkimgfmt/tkImgFmtIP.h
  ${PROJECT_SOURCE_DIR}/platform/imagecore/mrcImageFile.h
  ${PROJECT_SOURCE_DIR}/platform/imagecore/mrcImageModes.h
  ${PROJECT_SOURCE_DIR}/platform/outputfile/outputFile.h
  ${PROJECT_SOURCE_DIR}/platform/labeling/lmrcImageLabeling.h
  ${PROJECT_SOURCE_DIR}/platform/memory/memoryAllocate.h
  ${PROJECT_SOURCE_DIR}/platform/ctf/ctfWeight.h
  ${PROJECT_SOURCE_DIR}/platform/gammq/gammq.h
  ${PROJECT_SOURCE_DIR}/platform/largeip/largeIP.h)

# The libraries are C++ inside: a program linked by the C compiler needs what
# the C++ compiler adds on its own (libstdc++ with GCC).
set(MRCOPS_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM MRCOPS_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(REMOVE_DUPLICATES MRCOPS_CXX_RUNTIME)

install(TARGETS ${MRCOPS_EXPORTED_LIBRARIES} mrcimage_headers
  EXPORT mrcopsTargets
  ARCHIVE DESTINATION ${MRCOPS_INSTALL_LIBDIR})
install(FILES ${MRCOPS_PUBLIC_HEADERS} DESTINATION ${MRCOPS_INSTALL_INCLUDEDIR})
install(EXPORT mrcopsTargets
  NAMESPACE mrcops::
  DESTINATION ${MRCOPS_INSTALL_CMAKEDIR})

list(TRANSFORM MRCOPS_EXPORTED_LIBRARIES PREPEND mrcops:: OUTPUT_VARIABLE MRCOPS_EXPORTED_NAMESPACED)
list(JOIN MRCOPS_EXPORTED_NAMESPACED " " MRCOPS_EXPORTED_NAMESPACED)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/mrcopsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/mrcopsConfig.cmake
  INSTALL_DESTINATION ${MRCOPS_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/mrcopsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/mrcopsConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/mrcopsConfigVersion.cmake
  DESTINATION ${MRCOPS_INSTALL_CMAKEDIR})

# pkg-config: one file per deliverable, each listing the services it needs in
# link order.  The prefix is found from the file's own place, so the files
# stay right wherever the tree is installed (cmake --install --prefix, or a
# copied tree).
file(RELATIVE_PATH MRCOPS_PC_TO_PREFIX /prefix/${MRCOPS_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" MRCOPS_PC_TO_PREFIX "${MRCOPS_PC_TO_PREFIX}")
function(mrcops_pkgconfig name description libs extra_cflags extra_libs)
  list(TRANSFORM libs PREPEND -l)
  list(JOIN libs " " libs)
  set(runtime ${MRCOPS_CXX_RUNTIME} m)
  list(REMOVE_DUPLICATES runtime)
  list(TRANSFORM runtime PREPEND " -l")
  list(JOIN runtime "" runtime)
  file(WRITE ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc "prefix=\${pcfiledir}/${MRCOPS_PC_TO_PREFIX}
includedir=\${prefix}/${MRCOPS_INSTALL_INCLUDEDIR}
libdir=\${prefix}/${MRCOPS_INSTALL_LIBDIR}

Name: ${name}
Description: ${description}
Version: ${PROJECT_VERSION}
Cflags: -I\${includedir}${extra_cflags}
Libs: -L\${libdir} ${libs}${extra_libs}${runtime}
")
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${MRCOPS_INSTALL_PKGCONFIGDIR})
endfunction()

set(tcl_dirs ${TCL_INCLUDE_PATH} ${TK_INCLUDE_PATH})
list(REMOVE_DUPLICATES tcl_dirs)
list(TRANSFORM tcl_dirs PREPEND " -I")
list(JOIN tcl_dirs "" tcl_cflags)

mrcops_pkgconfig(mrcops-imageops
  "Image operations on mrcImage records, with the image core and MRC2014 files"
  "imageops;labeling;imagecore;outputfile;memory;ctf" "" "")
mrcops_pkgconfig(mrcops-numerics
  "Minimum bracketing, straight-line fit and normal random numbers"
  "numerics;gammq" "" "")
mrcops_pkgconfig(mrcops-layerline
  "Layer-line rescaling with the layer-line core"
  "layerline;llcore" "" "")
mrcops_pkgconfig(mrcops-tkipformat
  "The IP photo-image format for Tk, with the imaging-plate reader"
  "tkipformat;largeip" "${tcl_cflags}" " ${TK_LIBRARY} ${TCL_LIBRARY}")
