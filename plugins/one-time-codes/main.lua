-- Recognises a copied message that carries a one-time code ("Your verification code is 482913")
-- and lets it leave the history after a while, tagged, and by default kept on this device.
local P = {
  id = 'zuvi.one-time-codes',
  version = '1.0.0',
  api_version = 1,
  capabilities = {'processor'},
}

-- The settings, with the defaults of settings.schema.json.
local minutes, keep_local, tag = 10, true, 'otp'

-- A message with a code is short; longer texts are never examined.
local MAX_BYTES = 400

-- Words that announce a code, in lower case. ASCII words must stand alone (not inside another
-- word, as "otp" in "hotpot"); the others are matched anywhere.
local WORDS = {
  'verification code', 'security code', 'login code', 'sign-in code', 'confirmation code',
  'one-time', 'one time password', 'passcode', 'otp', '2fa',
  'bestätigungscode', 'sicherheitscode', 'einmalcode', 'anmeldecode',
  'código de verificação', 'código de segurança', 'código de acesso',
  'код подтверждения', 'одноразовый код', 'код для входа', 'проверочный код',
  '验证码', '校验码', '动态码', '动态密码', '确认码', '驗證碼', '認證碼',
  '認証コード', '確認コード', 'ワンタイム',
}

local function is_word_byte(b)
  return b ~= nil and ((b >= 48 and b <= 57) or (b >= 65 and b <= 90) or (b >= 97 and b <= 122))
end

local function ascii(s)
  return not s:find('[\128-\255]')
end

-- Whether word occurs in text; an ASCII word only where no letter or digit touches it.
local function mentions(text, word)
  local from = 1
  while true do
    local s, e = text:find(word, from, true)
    if not s then return false end
    if not ascii(word) then return true end
    if not is_word_byte(text:byte(s - 1)) and not is_word_byte(text:byte(e + 1)) then
      return true
    end
    from = s + 1
  end
end

-- Whether text holds a run of 4 to 8 digits (longer runs are phone or account numbers).
local function has_code(text)
  for run in text:gmatch('%d+') do
    if #run >= 4 and #run <= 8 then return true end
  end
  return false
end

-- Whether text is a short message announcing a one-time code.
local function is_code_message(text)
  if type(text) ~= 'string' or #text == 0 or #text > MAX_BYTES then return false end
  if not has_code(text) then return false end
  local lower = text:lower()
  for _, word in ipairs(WORDS) do
    if mentions(lower, word) then return true end
  end
  return false
end

function P.init(host, cfg)
  local m = cfg.minutes
  if type(m) == 'number' and m == math.floor(m) and m >= 1 and m <= 1440 then minutes = m end
  if type(cfg.keep_local) == 'boolean' then keep_local = cfg.keep_local end
  if type(cfg.tag) == 'string' and #cfg.tag > 0 and #cfg.tag <= 64 then tag = cfg.tag end
end

function P.process(c)
  if not is_code_message(c.item.text) then return end
  c:add_tag(tag)
  c:set_expire(minutes * 60 * 1000)
  if keep_local then c:set_sync(false) end
end

return P
