-- Loads the session and exports frames 0 to END as 32-bit float WAV, without
-- dither or normalising, into EXPORT_DIR.
-- Environment: SESSION_DIR, SESSION_NAME, RATE, BLOCK, END, EXPORT_DIR, PRESET.
local rate = tonumber(os.getenv("RATE"))
local be = AudioEngine:set_backend("None (Dummy)", "", "")
assert(be and not be:isnil(), "no dummy backend")
be:set_device_name("Silence")
be:set_sample_rate(rate)
be:set_buffer_size(tonumber(os.getenv("BLOCK")))
assert(AudioEngine:start(false) == 0, "the engine did not start")
local s = load_session(os.getenv("SESSION_DIR"), os.getenv("SESSION_NAME"))
assert(s, "cannot load the session")
local e = s:simple_export()
assert(e:set_preset(os.getenv("PRESET")), "no export preset")
e:set_name("export")
e:set_folder(os.getenv("EXPORT_DIR"))
e:set_range(0, tonumber(os.getenv("END")))
assert(e:check_outputs(), "nothing to export")
assert(e:run_export(), "the export failed")
print("exported")
io.stdout:flush()
-- Leave without tearing down: when Lua collects the exporter object (here
-- or while the session closes) memory is freed twice and the process aborts.
-- Everything the test needs is written by now.
os.exit(0)
