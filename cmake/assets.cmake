# pellowin_add_asset_table(<target> CATALOGUE <json> PAYLOAD_DIR <dir> LEVEL <n>)
# Stand-in until the generator lands: an empty library.
function(pellowin_add_asset_table target)
  add_library(${target} INTERFACE)
endfunction()
