# The package's sources, relative to this folder; the package build and the
# fuzz build both compile this list.
set(VORNEL_SOURCE_FILES
  command/init.cpp
  command/settings.cpp
  command/setters.cpp
  command/options.cpp
  command/input.cpp
  command/encode.cpp
  command/batch.cpp
  command/render.cpp
  command/payload.cpp
  command/values.cpp
  command/report.cpp
  command/filetypes.cpp
  command/pipeline.cpp
  command/output.cpp
  writer/png.cpp
  writer/svg.cpp
  writer/eps.cpp
  writer/ansi.cpp
  writer/ascii.cpp
  writer/utf8.cpp
  writer/pdf.cpp
  writer/xbm.cpp
  writer/pbm.cpp)
