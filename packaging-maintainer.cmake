# Read by cpack when it runs: the .deb's Maintainer is the sysop who builds
# it, from DEBFULLNAME and DEBEMAIL as Debian's own tools take them
# (DEBEMAIL may also be "Name <address>"). Without them the package gets an
# address under .invalid, which nobody can mistake for a real one.
set(veriport_name "$ENV{DEBFULLNAME}")
set(veriport_email "$ENV{DEBEMAIL}")
if(veriport_email MATCHES "^(.*[^ ]) *<([^>]+)>$")
  if(veriport_name STREQUAL "")
    set(veriport_name "${CMAKE_MATCH_1}")
  endif()
  set(veriport_email "${CMAKE_MATCH_2}")
endif()
if(veriport_name STREQUAL "" OR veriport_email STREQUAL "")
  set(veriport_user "$ENV{USER}")
  if(veriport_user STREQUAL "")
    set(veriport_user "sysop")
  endif()
  cmake_host_system_information(RESULT veriport_host QUERY HOSTNAME)
  if(veriport_host STREQUAL "")
    set(veriport_host "localhost")
  endif()
  if(veriport_name STREQUAL "")
    set(veriport_name "${veriport_user}")
  endif()
  if(veriport_email STREQUAL "")
    set(veriport_email "${veriport_user}@${veriport_host}.invalid")
  endif()
  message(WARNING
          "The package's Maintainer is \"${veriport_name} <${veriport_email}>\": set DEBFULLNAME "
          "and DEBEMAIL to name yourself, for example\n"
          "  DEBFULLNAME=\"Your Name\" DEBEMAIL=you@your.bbs cpack -G DEB")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${veriport_name} <${veriport_email}>")
