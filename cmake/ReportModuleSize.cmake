# Prints a module's size, the bytes of its bitmap resources and what the
# module adds beyond them.
file(SIZE "${MODULE}" module_bytes)
set(bitmap_bytes 0)
foreach(bitmap IN LISTS BITMAPS)
    file(SIZE "${bitmap}" size)
    # A bitmap resource is the file less its 14-byte file header.
    math(EXPR bitmap_bytes "${bitmap_bytes} + ${size} - 14")
endforeach()
math(EXPR code_bytes "${module_bytes} - ${bitmap_bytes}")
get_filename_component(name "${MODULE}" NAME)
message(STATUS "${name}: ${module_bytes} bytes, bitmaps ${bitmap_bytes} bytes, module beyond bitmaps ${code_bytes} bytes")
