-- One action on a copied text: every web link in it loses the query parameters that only serve
-- to track who shared or clicked it (utm_source, fbclid, gclid, ...). The rest of the text, the
-- other parameters and the fragment stay as they were. The result goes on the clipboard as a new
-- copy. A copied link with such parameters offers the action in the cue.
local TRACKING = {
  fbclid = true, gclid = true, dclid = true, gbraid = true, wbraid = true, msclkid = true,
  yclid = true, twclid = true, ttclid = true, igshid = true, mc_cid = true, mc_eid = true,
  _hsenc = true, _hsmi = true, mkt_tok = true,
}

local P = {
  id = 'zuvi.link-cleaner',
  version = '1.0.0',
  api_version = 1,
  capabilities = {'action'},
  actions = {{
    id = 'clean',
    title = '去除链接跟踪参数',
    icon = 'link',
    accepts = {'text'},
    placements = {'cue', 'history.item_menu', 'history.context_menu', 'quick_panel'},
    post_actions = {'copy', 'notify'},
    cue = {
      -- A tracked link copied here or on another device; a copy made here raises the cue only
      -- where local copies are allowed to (desktop.cue.allow_local_copy).
      origins = {'local_system', 'remote_device'},
      match = {
        regex = '(?i)https?://[^\\s]*[?&](utm_[a-z_]+|fbclid|gclid|dclid|gbraid|wbraid|msclkid|' ..
                'yclid|twclid|ttclid|igshid|mc_cid|mc_eid|_hsenc|_hsmi|mkt_tok)=',
        max_bytes = 4096,
      },
    },
  }},
}

-- Longer texts, and texts with more links, are left alone: the work would not fit one call's
-- budget.
local MAX_BYTES = 32 * 1024
local MAX_LINKS = 500

local function tracking(name)
  name = name:lower()
  return TRACKING[name] or name:sub(1, 4) == 'utm_'
end

-- The query without its tracking parameters.
local function clean_query(query)
  local kept = {}
  for param in query:gmatch('[^&]+') do
    local name = param:match('^([^=]*)')
    if not tracking(name) then kept[#kept + 1] = param end
  end
  return table.concat(kept, '&')
end

-- The link without its tracking parameters. Punctuation that ends a sentence after the link
-- stays outside it.
local function clean_link(link)
  -- A closing parenthesis belongs to the link only when the link opens one.
  local ends = link:find('(', 1, true) and '[.,;:!?]*$' or '[.,;:!?%)]*$'
  local cut = link:find(ends)
  local body, tail = link:sub(1, cut - 1), link:sub(cut)
  local fragment = ''
  local hash = body:find('#', 1, true)
  if hash then body, fragment = body:sub(1, hash - 1), body:sub(hash) end
  local q = body:find('?', 1, true)
  if not q then return link end
  local query = clean_query(body:sub(q + 1))
  body = body:sub(1, q - 1)
  if #query > 0 then body = body .. '?' .. query end
  return body .. fragment .. tail
end

local LINK = '[hH][tT][tT][pP][sS]?://[%w%-%._~:/%?#%[%]@!%$&\'%(%)%*%+,;=%%]+'

function P.run_action(c)
  local text = c.item.text
  if type(text) ~= 'string' or #text > MAX_BYTES then return end
  local _, links = text:gsub(LINK, '')
  if links > MAX_LINKS then return end
  local result = text:gsub(LINK, clean_link)
  if #result > 0 then c:set_text(result) end
end

return P
