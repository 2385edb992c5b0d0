# Links with lld where it is installed: the test programs' sanitized links
# are a good share of a two-core build, and lld does them several times
# faster than the default linker.
find_program(QUILLNEST_LLD ld.lld)
if(QUILLNEST_LLD)
  option(QUILLNEST_USE_LLD "Link with lld" ON)
else()
  set(QUILLNEST_USE_LLD OFF)
endif()
if(QUILLNEST_USE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
