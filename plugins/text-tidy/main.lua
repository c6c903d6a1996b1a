-- Two actions on a copied text: tidy its white space, or join its lines into one (for text copied
-- out of a PDF or an email that broke every line). Either puts the result on the clipboard as a
-- new copy; the original stays in the history.
local PLACES = {'history.item_menu', 'history.context_menu', 'quick_panel'}
-- The result is copied to the clipboard, with a notification.
local AFTER = {'copy', 'notify'}

local P = {
  id = 'zuvi.text-tidy',
  version = '1.0.0',
  api_version = 1,
  capabilities = {'action'},
  actions = {
    {id = 'tidy', title = '整理空白', icon = 'text', accepts = {'text'}, placements = PLACES,
     post_actions = AFTER},
    {id = 'join-lines', title = '合并为一行', icon = 'edit', accepts = {'text'},
     placements = PLACES, post_actions = AFTER},
  },
}

-- Longer texts are left alone: the work would not fit one call's budget.
local MAX_BYTES = 64 * 1024

-- Line breaks as "\n", no spaces or tabs at the end of a line, at most one empty line in a row,
-- no empty lines or white space at either end.
local function tidy(text)
  text = text:gsub('\r\n?', '\n')
  text = text:gsub('[ \t]+\n', '\n')
  text = text:gsub('\n\n\n+', '\n\n')
  text = text:gsub('^%s+', '')
  text = text:gsub('%s+$', '')
  return text
end

-- A Chinese or Japanese character (U+3000 to U+9FFF, U+F000 to U+FFFF: ideographs, kana, their
-- punctuation and full-width forms) in UTF-8.
local WIDE = '[\227-\233\239][\128-\191][\128-\191]'
local WIDE_BREAK = '(' .. WIDE .. ')\n(' .. WIDE .. ')'

-- The lines, trimmed, joined by single spaces; between two Chinese or Japanese characters the
-- line break goes without a space. Runs of spaces become one. Only the string library walks the
-- text, so that a long text with many lines fits one call.
local function join_lines(text)
  text = text:gsub('\r\n?', '\n')
  text = text:gsub('[ \t]*\n[ \t\n]*', '\n')
  -- A match takes the character after the break, so a second pass joins the breaks the first
  -- one had to skip ("一\n二\n三").
  text = text:gsub(WIDE_BREAK, '%1%2')
  text = text:gsub(WIDE_BREAK, '%1%2')
  text = text:gsub('\n', ' ')
  text = text:gsub('[ \t][ \t]+', ' ')
  text = text:gsub('^%s+', '')
  text = text:gsub('%s+$', '')
  return text
end

local RUN = {tidy = tidy, ['join-lines'] = join_lines}

function P.run_action(c)
  local text = c.item.text
  if type(text) ~= 'string' or #text > MAX_BYTES then return end
  local result = RUN[c.action](text)
  if #result > 0 then c:set_text(result) end
end

return P
