# Windows resources (to be filled in).
set(PELLOWIN_RESOURCE_FILES "")
