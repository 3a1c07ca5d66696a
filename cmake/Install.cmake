# Installation: public headers, the libraries (static, or shared with
# BUILD_SHARED_LIBS), the mrcops tool, a CMake package
# (find_package(mrcops) -> mrcops::<library>) and pkg-config files.
# Included last from the top-level CMakeLists, so every target exists.  It
# names the exported targets only: each library declares its own public
# headers (a HEADERS file set) and what it links, and the headers, the
# package's include directory and the pkg-config files all come from there.
# The Tk extension and its pkgIndex.tcl are installed beside their target,
# the tool beside its own.

include(CMakePackageConfigHelpers)

set(MRCOPS_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/mrcops)
# The services' libraries carry short generic names (libmemory.a, libctf.a),
# so they live in a directory of their own rather than beside the system's.
set(MRCOPS_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/mrcops)
set(MRCOPS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/mrcops)
set(MRCOPS_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(MRCOPS_EXPORTED_LIBRARIES
  imageops numerics layerline tkipformat imagejobs
  imagecore outputfile textinput labeling memory ctf gammq llcore largeip failure)

# The libraries are C++ inside: a program linked by the C compiler needs what
# the C++ compiler adds on its own (libstdc++ with GCC).
set(MRCOPS_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM MRCOPS_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(REMOVE_DUPLICATES MRCOPS_CXX_RUNTIME)

if(BUILD_SHARED_LIBS)
  # The shared libraries find each other beside themselves, the tool and
  # the Tk extension find them from their own places, wherever the prefix.
  set_target_properties(${MRCOPS_EXPORTED_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
  file(RELATIVE_PATH to_libs /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${MRCOPS_INSTALL_LIBDIR})
  set_target_properties(mrcops PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libs}")
  file(RELATIVE_PATH to_libs /prefix/${MRCOPS_INSTALL_TCLDIR}/tkipformat /prefix/${MRCOPS_INSTALL_LIBDIR})
  set_target_properties(tkipformat_ext PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libs}")
endif()

install(TARGETS ${MRCOPS_EXPORTED_LIBRARIES} mrcimage_headers imagecore_headers ctfinfo_headers lldata_headers
  EXPORT mrcopsTargets
  ARCHIVE DESTINATION ${MRCOPS_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${MRCOPS_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${MRCOPS_INSTALL_INCLUDEDIR})
# A static and a shared build may share a prefix (the Debian package holds
# both, the shared one installed last), so each kind has its targets file,
# and mrcopsConfig.cmake picks one.
if(BUILD_SHARED_LIBS)
  set(MRCOPS_LIBRARY_KIND shared)
else()
  set(MRCOPS_LIBRARY_KIND static)
endif()
install(EXPORT mrcopsTargets
  NAMESPACE mrcops::
  FILE mrcopsTargets-${MRCOPS_LIBRARY_KIND}.cmake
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

# What a link of `item` needs, followed through the link interfaces (a
# shared library's private dependencies are its own, recorded in it):
# appends to `order` in post-order (what an item uses before the item), to
# `own` the project's libraries among them and to `cflags` the include
# directories outside the tree (Tcl's, say).  Build-
# tree-only entries ($<BUILD_INTERFACE:...>, Boost's headers) are left out.
function(mrcops_visit_link item)
  if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
    set(item "${CMAKE_MATCH_1}")
  endif()
  if(item MATCHES "^\\$<BUILD_INTERFACE:" OR item IN_LIST visited)
    return()
  endif()
  list(APPEND visited "${item}")
  if(NOT TARGET ${item})
    if(IS_ABSOLUTE "${item}" OR item MATCHES "^-")
      list(APPEND order "${item}")
    else()
      list(APPEND order "-l${item}")
    endif()
  else()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      message(FATAL_ERROR "pkg-config: ${item} is an imported target; link its library file instead")
    endif()
    get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
    foreach(dep IN LISTS deps)
      if(dep)
        mrcops_visit_link("${dep}")
      endif()
    endforeach()
    get_target_property(dirs ${item} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(dir IN LISTS dirs)
      if(dir AND NOT dir MATCHES "^\\$<" AND NOT "-I${dir}" IN_LIST cflags)
        list(APPEND cflags "-I${dir}")
      endif()
    endforeach()
    get_target_property(type ${item} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
      get_target_property(name ${item} OUTPUT_NAME)
      if(NOT name)
        set(name ${item})
      endif()
      list(APPEND order "-l${name}")
      list(APPEND own "${name}")
    endif()
  endif()
  set(visited "${visited}" PARENT_SCOPE)
  set(order "${order}" PARENT_SCOPE)
  set(own "${own}" PARENT_SCOPE)
  set(cflags "${cflags}" PARENT_SCOPE)
endfunction()

# pkg-config: one file per deliverable, listing what it links in link order
# (users before what they use).  The prefix is found
# from the file's own place, so the files stay right wherever the tree is
# installed (cmake --install --prefix, or a copied tree).  A static build
# also writes mrcops-NAME-static.pc, which names the archives themselves
# (-l:libNAME.a): in a prefix that holds a shared build as well, installed
# after it so that mrcops-NAME.pc is the shared build's, it still links
# them statically.
file(RELATIVE_PATH MRCOPS_PC_TO_PREFIX /prefix/${MRCOPS_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" MRCOPS_PC_TO_PREFIX "${MRCOPS_PC_TO_PREFIX}")
function(mrcops_write_pkgconfig name description cflags libs)
  file(WRITE ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc "prefix=\${pcfiledir}/${MRCOPS_PC_TO_PREFIX}
includedir=\${prefix}/${MRCOPS_INSTALL_INCLUDEDIR}
libdir=\${prefix}/${MRCOPS_INSTALL_LIBDIR}

Name: ${name}
Description: ${description}
Version: ${PROJECT_VERSION}
Cflags: ${cflags}
Libs: -L\${libdir} ${libs}
")
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${MRCOPS_INSTALL_PKGCONFIGDIR})
endfunction()
function(mrcops_pkgconfig library description)
  set(visited)
  set(order)
  set(own)
  set(cflags)
  mrcops_visit_link(${library})
  list(REVERSE order)
  # The runtime (libstdc++, libm) last, where every library before it finds it.
  foreach(runtime IN LISTS MRCOPS_CXX_RUNTIME)
    list(REMOVE_ITEM order "-l${runtime}")
    list(APPEND order "-l${runtime}")
  endforeach()
  list(PREPEND cflags "-I\${includedir}")
  list(JOIN cflags " " cflags)
  list(JOIN order " " libs)
  if(BUILD_SHARED_LIBS)
    # Their directory is the package's own, which the loader does not search.
    mrcops_write_pkgconfig(mrcops-${library} "${description}" "${cflags}" "-Wl,-rpath,\${libdir} ${libs}")
  else()
    mrcops_write_pkgconfig(mrcops-${library} "${description}" "${cflags}" "${libs}")
    foreach(name IN LISTS own)
      list(TRANSFORM order REPLACE "^-l${name}$" "-l:lib${name}.a")
    endforeach()
    list(JOIN order " " libs)
    mrcops_write_pkgconfig(mrcops-${library}-static "${description} (static libraries)" "${cflags}" "${libs}")
  endif()
endfunction()

mrcops_pkgconfig(imageops "Image operations on mrcImage records, with the image core and MRC2014 files")
mrcops_pkgconfig(imagejobs "Reference search, Fourier transforms, resampling, CTF compensation, area maps and mode conversion on mrcImage records")
mrcops_pkgconfig(numerics "Minimum bracketing, straight-line fit and normal random numbers")
mrcops_pkgconfig(layerline "Layer-line rescaling with the layer-line core")
mrcops_pkgconfig(tkipformat "The IP photo-image format for Tk, with the imaging-plate reader")
