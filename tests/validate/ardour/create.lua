-- Creates a session with one stereo track whose chain is: probe (in),
-- Ensemblix with the given parameters, probe (out); the panner is bypassed.
-- Environment: SESSION_DIR, SESSION_NAME, RATE, BLOCK, PARAMS (five values).
local rate = tonumber(os.getenv("RATE"))
local block = tonumber(os.getenv("BLOCK"))
local be = AudioEngine:set_backend("None (Dummy)", "", "")
assert(be and not be:isnil(), "no dummy backend")
be:set_device_name("Silence")
be:set_sample_rate(rate)
be:set_buffer_size(block)
assert(AudioEngine:start(false) == 0, "the engine did not start")
local s = create_session(os.getenv("SESSION_DIR"), os.getenv("SESSION_NAME"), rate)
assert(s, "no session")
local tracks = s:new_audio_track(2, 2, nil, 1, "Voice", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local route = tracks:front():to_route()
local function insert(name, index)
  local p = ARDOUR.LuaAPI.new_plugin(s, name, ARDOUR.PluginType.LXVST, "")
  assert(not p:isnil(), "plug-in not found: " .. name)
  assert(route:add_processor_by_index(p, index, nil, true) == 0, "cannot insert " .. name)
  return p
end
insert("Ensemblix Probe in", 0)
local effect = insert("Ensemblix", 1)
insert("Ensemblix Probe out", 2)
local i = 0
for v in string.gmatch(os.getenv("PARAMS"), "[^ ]+") do
  assert(ARDOUR.LuaAPI.set_processor_param(effect, i, tonumber(v)), "cannot set parameter " .. i)
  i = i + 1
end
route:panner_shell():set_bypassed(true)
s:save_state("", false, false, false, false, false)
close_session()
print("created")
quit()
