# The Linux package: a .deb made by CPack (`cpack -G DEB` in the build
# folder, scripts/package-linux.sh). The program keeps its files together as
# it expects them, beside the executable:
#   /opt/quillnest/quillnest        the program (/usr/bin/quillnest links to it)
#   /opt/quillnest/vec0.so          sqlite-vec's extension
#   /opt/quillnest/ui/              the built page
#   /opt/quillnest/icons/           the window's icon sizes
# and the desktop's entry points: /usr/share/applications/quillnest.desktop
# and the icon in the hicolor theme. Its dependencies come from the shared
# libraries the program links (dpkg-shlibdeps).
set(QN_PKG_DIR opt/quillnest)
install(TARGETS quillnest DESTINATION ${QN_PKG_DIR})
if(EXISTS ${QN_VEC_SO})
  install(FILES ${QN_VEC_SO} DESTINATION ${QN_PKG_DIR})
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/ui/dist/ DESTINATION ${QN_PKG_DIR}/ui)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/quillnest.desktop DESTINATION usr/share/applications)
install(FILES ${QN_ICON_SVG} DESTINATION usr/share/icons/hicolor/scalable/apps)
foreach(size ${QN_ICON_SIZES})
  if(QN_ICON_PNGS)
    install(FILES ${QN_ICON_DIR}/quillnest-${size}.png DESTINATION ${QN_PKG_DIR}/icons)
    install(FILES ${QN_ICON_DIR}/quillnest-${size}.png DESTINATION usr/share/icons/hicolor/${size}x${size}/apps
            RENAME quillnest.png)
  endif()
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package-links)
file(CREATE_LINK /${QN_PKG_DIR}/quillnest ${CMAKE_BINARY_DIR}/package-links/quillnest SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/package-links/quillnest DESTINATION usr/bin)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillnest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_VENDOR "灯芯文坊")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "灯芯文坊 — writing assistant for long Chinese web novels")
set(CPACK_PACKAGE_DESCRIPTION "A single-user desktop assistant for authors of long Chinese web novels written with large language models through their own model-service accounts. All data stays on the author's machine.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "灯芯文坊 <dev@quillnest.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
