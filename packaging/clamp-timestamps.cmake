# Run by cpack on the staged files before it archives them: every file and directory dated by
# SOURCE_DATE_EPOCH (the release's last commit) and given plain modes, so that the packages depend on
# what is built, not on when or under which umask.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec chmod go-w,u+w {} +
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                COMMAND_ERROR_IS_FATAL ANY)
