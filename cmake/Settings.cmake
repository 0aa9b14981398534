# Deployment settings. Each is a cache variable holding the compiled-in default; at run time the
# environment variable ORVANE_<NAME> overrides it. Hosts default to the reserved .invalid domain so
# that nothing outside the machine is contacted until a deployment names real hosts. A host may
# carry ":port".
set(ORVANE_SETTING_NAMES
  CLIENT_ID
  CLIENT_SECRET
  API_STATUS_ENDPOINT_HOST
  AUTH_HOST
  USERS_HOST
  PRODUCTS_HOST
  FILES_HOST
  PROBLEM_REPORTER_ENDPOINT
  CRASH_REPORTER_ENDPOINT
  LOG_HOST
  LINK_DEADLINE_SECONDS
)

set(ORVANE_CLIENT_ID "46899977096215655" CACHE STRING "OAuth client identifier")
set(ORVANE_CLIENT_SECRET "9d85c43b1482497dbbce61f6e4aa173a433796eeae2ca8c5f6129f2dc4de46d9" CACHE STRING "OAuth client secret")
set(ORVANE_API_STATUS_ENDPOINT_HOST "config.orvane.invalid" CACHE STRING "Configuration host")
set(ORVANE_AUTH_HOST "auth.orvane.invalid" CACHE STRING "Authentication host")
set(ORVANE_USERS_HOST "users.orvane.invalid" CACHE STRING "Users API host")
set(ORVANE_PRODUCTS_HOST "products.orvane.invalid" CACHE STRING "Products API host")
set(ORVANE_FILES_HOST "cdn.orvane.invalid" CACHE STRING "Files CDN host")
set(ORVANE_PROBLEM_REPORTER_ENDPOINT "http://reports.orvane.invalid/problem.php" CACHE STRING "Problem report endpoint")
set(ORVANE_CRASH_REPORTER_ENDPOINT "http://reports.orvane.invalid/report.php" CACHE STRING "Crash report endpoint (unused)")
set(ORVANE_LOG_HOST "logs.orvane.invalid" CACHE STRING "Remote log collector host")
set(ORVANE_LINK_DEADLINE_SECONDS "180" CACHE STRING "Seconds a download link request may go without any answer")

set(ORVANE_SETTINGS_TABLE "")
foreach(name IN LISTS ORVANE_SETTING_NAMES)
  string(APPEND ORVANE_SETTINGS_TABLE "    {\"${name}\", \"${ORVANE_${name}}\"},\n")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)
