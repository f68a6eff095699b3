# Makes one systemd unit of kelvo-log from its template: the tool's installed path and the
# service settings that the single-line and the per-line unit share put in. Run at install time
# (the prefix is known only then) and by the test of the units, so both see the same file.
# Takes TEMPLATE, COMMON, EXECUTABLE and OUTPUT.
file(READ "${COMMON}" KELVO_LOG_UNIT_COMMON)
string(STRIP "${KELVO_LOG_UNIT_COMMON}" KELVO_LOG_UNIT_COMMON)
set(KELVO_LOG_EXECUTABLE "${EXECUTABLE}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
