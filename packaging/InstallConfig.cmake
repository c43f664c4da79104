# Runs when the tree is installed, not when it is configured: `cmake --install --prefix P`
# names the prefix only then, and the units must name the programs where they land.
#
# Set by the install step: CD_UNIT_TEMPLATES (the *.in units), CD_CONFIG_SOURCE (the shipped
# clock-sync.conf), CD_COUNTERD_CONFIG_SOURCE (the example counterd.conf), CD_STAGE (a build folder for the configured units), CD_BINDIR and
# CD_SBINDIR (relative to the prefix).

set(prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" prefix "${prefix}")
# Configuration goes where the prefix's own conventions put it: /usr's is /etc, /opt/NAME's is
# /etc/opt/NAME, any other prefix (/usr/local, a home folder) keeps its own etc.
if(prefix STREQUAL "" OR prefix STREQUAL "/usr")
  set(CD_FULL_SYSCONFDIR /etc)
elseif(prefix MATCHES "^/opt(/.*)?$")
  set(CD_FULL_SYSCONFDIR "/etc${prefix}")
else()
  set(CD_FULL_SYSCONFDIR "${prefix}/etc")
endif()
set(CD_FULL_BINDIR "${prefix}/${CD_BINDIR}")
set(CD_FULL_SBINDIR "${prefix}/${CD_SBINDIR}")

set(units)
foreach(template counterd.service.in counterd@.service.in counter-display-clock-sync.service.in)
  string(REGEX REPLACE "\\.in$" "" unit "${template}")
  file(READ "${CD_UNIT_TEMPLATES}/${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  file(WRITE "${CD_STAGE}/${unit}" "${text}")
  list(APPEND units "${CD_STAGE}/${unit}")
endforeach()
file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES ${units})

# Someone's edited configuration is never overwritten: the shipped one goes beside it as the
# example, and becomes the configuration only where there is none yet.
set(config_dir "${CD_FULL_SYSCONFDIR}/counter-display")
file(INSTALL DESTINATION "${config_dir}" TYPE FILE RENAME clock-sync.conf.example
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${CD_CONFIG_SOURCE}")
# A configuration file installed only where there is none yet (a link counts as one).
function(cd_install_config_once source name note)
  set(installed "$ENV{DESTDIR}${config_dir}/${name}")
  if(EXISTS "${installed}" OR IS_SYMLINK "${installed}")
    message(STATUS "Kept: ${config_dir}/${name}${note}")
  else()
    file(INSTALL DESTINATION "${config_dir}" TYPE FILE RENAME "${name}"
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${source}")
  endif()
endfunction()
cd_install_config_once("${CD_CONFIG_SOURCE}" clock-sync.conf
  " (the shipped one is clock-sync.conf.example)")

# counterd's unit checks and reads counterd.conf and hands counterd.password to the service: an
# install straight to its prefix gives it both. A staged install (DESTDIR) is a package's, whose
# own install step makes them on the target (as the Debian package's postinst does), so they
# stay out of its contents.
if("$ENV{DESTDIR}" STREQUAL "")
  cd_install_config_once("${CD_COUNTERD_CONFIG_SOURCE}" counterd.conf "")
  set(password "${config_dir}/counterd.password")
  if(NOT EXISTS "${password}" AND NOT IS_SYMLINK "${password}")
    message(STATUS "Installing: ${password} (empty, root only)")
    file(WRITE "${password}" "")
    file(CHMOD "${password}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
endif()
