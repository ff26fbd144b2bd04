-- Creates a session with one stereo track whose chain is Ensemblix alone, of
-- the given plug-in type, with the given parameters; the panner is bypassed.
-- Environment: SESSION_DIR, SESSION_NAME, RATE, BLOCK, TYPE (LXVST, VST3 or
-- LV2), PARAMS (five values, or none), PLUGIN (the name or URI; Ensemblix
-- unless set), PRESET_LABEL (a preset of the plug-in's to load, if set).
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
local types = { LXVST = ARDOUR.PluginType.LXVST, VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 }
local kind = types[os.getenv("TYPE")]
local name = os.getenv("PLUGIN") or "Ensemblix"
local effect = ARDOUR.LuaAPI.new_plugin(s, name, kind, "")
assert(not effect:isnil(), "plug-in not found: " .. name .. " " .. os.getenv("TYPE"))
assert(route:add_processor_by_index(effect, 0, nil, true) == 0, "cannot insert Ensemblix")
local i = 0
for v in string.gmatch(os.getenv("PARAMS") or "", "[^ ]+") do
  assert(ARDOUR.LuaAPI.set_processor_param(effect, i, tonumber(v)), "cannot set parameter " .. i)
  i = i + 1
end
local label = os.getenv("PRESET_LABEL")
if label then
  local plugin = effect:to_insert():plugin(0)
  local preset = plugin:preset_by_label(label)
  assert(preset, "no preset " .. label)
  assert(plugin:load_preset(preset), "cannot load the preset " .. label)
  local values = {}
  for k = 0, 4 do values[#values + 1] = string.format("%.9g", ARDOUR.LuaAPI.get_processor_param(effect, k)) end
  print("preset values " .. table.concat(values, " "))
end
route:panner_shell():set_bypassed(true)
s:save_state("", false, false, false, false, false)
close_session()
print("created")
quit()
