# The program's icon in every size a platform needs, rendered at build time
# from the one drawing packaging/icon/quillnest.svg:
#   icons/quillnest-<N>.png  16 … 256 px (the Linux window and the hicolor
#                            icon theme of the .deb)
#   icons/quillnest.ico      16 … 256 px in one file (the Windows program,
#                            its installer and shortcuts)
# rsvg-convert (librsvg2-bin) draws each size from the SVG (small sizes are
# drawn, not scaled down from a large bitmap); ImageMagick packs the ICO.
# The page shows the SVG itself (ui/index.html and the title bar).
set(QN_ICON_SVG ${CMAKE_SOURCE_DIR}/packaging/icon/quillnest.svg)
set(QN_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(QN_ICON_SIZES 16 24 32 48 64 128 256)
find_program(QN_RSVG_CONVERT rsvg-convert)
find_program(QN_IMAGEMAGICK NAMES convert-im6.q16 convert)

set(QN_ICON_PNGS "")
set(QN_ICON_ICO "")
if(QN_RSVG_CONVERT)
  foreach(size ${QN_ICON_SIZES})
    set(png ${QN_ICON_DIR}/quillnest-${size}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QN_ICON_DIR}
      COMMAND ${QN_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${QN_ICON_SVG}
      DEPENDS ${QN_ICON_SVG} VERBATIM)
    list(APPEND QN_ICON_PNGS ${png})
  endforeach()
  if(QN_IMAGEMAGICK)
    set(QN_ICON_ICO ${QN_ICON_DIR}/quillnest.ico)
    add_custom_command(OUTPUT ${QN_ICON_ICO}
      COMMAND ${QN_IMAGEMAGICK} ${QN_ICON_PNGS} ${QN_ICON_ICO}
      DEPENDS ${QN_ICON_PNGS} VERBATIM)
  endif()
  add_custom_target(qn_icons ALL DEPENDS ${QN_ICON_PNGS} ${QN_ICON_ICO})
else()
  message(STATUS "rsvg-convert not found: the program is built without its icon files (librsvg2-bin)")
endif()
if(WIN32 AND NOT QN_ICON_ICO)
  message(FATAL_ERROR "The Windows program's icon needs rsvg-convert and ImageMagick (librsvg2-bin, imagemagick)")
endif()
