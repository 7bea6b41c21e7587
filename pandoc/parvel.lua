-- SPDX-License-Identifier: MIT
-- parvel.lua: a pandoc filter that typesets the Message Sequence Charts of
-- a document with parvel, for LaTeX and beamer output (and so for PDF),
-- and gives other formats the same charts.
--
--   pandoc -p --lua-filter parvel.lua notes.md -o notes.pdf
--
-- Every code block of class msc is converted by parvel and set in the
-- LaTeX package's environment, and \usepackage{parvel} joins the preamble
-- once, when the document holds a chart. Attributes:
--   .numberLines, startFrom="5"   numbers from 5 (parvel -n)
--   numbers=left|right|none       where the numbers stand; left and right
--                                 number the chart too
--   .breaklines, breaklines=true  break lines wider than the text
--   captionpos=top, minus=hyphen, gobble=N, .autogobble
--                                 the package's keys of these names
--   cif=hide, .showspaces, .showtabs, comments="...", strings="...",
--   morekeywords="w1,w2", deletekeywords="w3"
--                                 the same, over the chart's package form
--                                 (parvel-tex -p, -k, -K); in HTML,
--                                 cif=hide leaves the CIF lines out
--   caption="..."                 "Chart N: ..." (Markdown, read with the
--                                 document's extensions), #label its label
--   file="chart.msc"              on an empty block: the chart in that file,
--                                 a regular file below the document's
--                                 folder or the resource path, links
--                                 followed, of at most 8 MiB (the
--                                 metadata field parvel-max-size)
-- Inline code of class msc, `in Ping from A;`{.msc}, is converted here
-- too, as one line, and set by the package's \parvelinlineconverted: no
-- shell escape, and it works in footnotes, captions, titles and table
-- cells. A span holding a line feed or another control character but the
-- tab stops pandoc with a message.
-- For any other output format (HTML, EPUB, DOCX, ...) blocks and spans
-- stay pandoc's, for its highlighter (msc.xml), but for what the PDF shows
-- of them: the text of file=, numbers=left or right as .numberLines
-- (none as none), and the caption under the block, in HTML as the
-- figcaption of a figure:
--
--   pandoc -p -s --lua-filter parvel.lua --syntax-definition msc.xml notes.md -o notes.html
--
-- A block of classes msc and draw, ```{.msc .draw}, is drawn in LaTeX
-- output: parvel-tex -d reads it here, and its drawing data goes into the
-- document (through filecontents) for the package's \parveldrawdata,
-- which the package option draw provides (the filter loads the package
-- so); caption= and #label as for the text. Other formats show its text.
--
-- The program is parvel on PATH, or the one the environment variable
-- PARVEL names; never one the document names. parvel-tex is the one
-- beside PARVEL where that names a path, or on PATH. -p (--preserve-tabs) keeps
-- a chart's tabs: without it pandoc turns them into blanks at every 4th
-- column, and parvel's stops are 8 apart.

local program = os.getenv('PARVEL')
if program == nil or program == '' then
  program = 'parvel'
end

local tex_program = 'parvel-tex'
if program:find('/', 1, true) then
  tex_program = program:gsub('[^/]*$', 'parvel-tex')
end

local latex = FORMAT:match('^latex') or FORMAT:match('^beamer')
local draws = 0 -- the drawn blocks: the package is loaded with draw
local beamer = FORMAT:match('^beamer')
local charts = 0 -- the blocks, which number the files of captioned ones
local spans = 0

-- One message, and pandoc stops: no trace of the filter's own lines.
local function stop(message)
  io.stderr:write('parvel.lua: ' .. message .. '\n')
  os.exit(83)
end

local function convert(text, numbered)
  local ok, result = pcall(pandoc.pipe, program, numbered and {'-n'} or {}, text)
  if ok then
    return result
  end
  if type(result) == 'table' and result.error_code then
    stop(string.format("'%s' failed (exit status %s) on a chart", program,
      tostring(result.error_code)))
  end
  local why = tostring(result)
  if why:find('does not exist', 1, true) then
    why = 'not found'
  end
  stop(string.format("cannot run '%s' (%s): install parvel, or give its path in the "
    .. 'environment variable PARVEL', program, why))
end

-- The most a chart file may hold, in bytes: the metadata field
-- parvel-max-size (-M parvel-max-size=16MiB) sets it.
local max_size = 8 * 1024 * 1024
local max_size_text = '8MiB'

local function read_max_size(meta)
  local value = meta['parvel-max-size']
  if value == nil then
    return
  end
  local text = pandoc.utils.stringify(value)
  local digits, unit = text:match('^%s*(%d+)%s*(%a*)%s*$')
  local scale = ({[''] = 1, KiB = 1024, MiB = 1024 * 1024, GiB = 1024 * 1024 * 1024})[unit]
  if not digits or not scale or #digits > 12 then
    stop(string.format('parvel-max-size: "%s": use a number of bytes, or of KiB, MiB or GiB '
      .. '(8MiB)', text))
  end
  max_size = tonumber(digits) * scale
  max_size_text = digits .. unit
end

-- The folders a chart file may come from, as given: pandoc's resource path
-- (where it finds images, the working folder by default), then the folder
-- of each input file.
local function chart_folders()
  local folders, seen = {}, {}
  local function add(folder)
    if folder ~= '' and not seen[folder] then
      seen[folder] = true
      folders[#folders + 1] = folder
    end
  end
  for _, folder in ipairs(PANDOC_STATE.resource_path or {'.'}) do
    add(folder)
  end
  for _, input in ipairs(PANDOC_STATE.input_files or {}) do
    if input ~= '-' then
      add(pandoc.path.directory(input))
    end
  end
  return folders
end

-- pandoc's Lua can neither follow a link nor tell a FIFO from a file
-- without opening it (which blocks), so realpath and test tell it: each
-- is given one name, without a shell. Nil where the command fails.
local function ask(command, args)
  local ok, out = pcall(pandoc.pipe, command, args, '')
  if ok then
    return out
  end
  if type(out) ~= 'table' or not out.error_code then
    stop(string.format("cannot run '%s' (%s), which finds chart files", command, tostring(out)))
  end
  return nil
end

local function refuse(name, why)
  stop(string.format("the chart file '%s' %s", name, why))
end

-- The chart of file="NAME": a relative name that stays inside one of the
-- folders, links followed, a regular file of at most max_size bytes.
-- Whatever fails stops pandoc before anything is read.
local function read_chart(name)
  if name == '' then
    stop('file="": name a chart file')
  elseif name:find('%c') then
    refuse((name:gsub('%c', '?')), 'holds a control character')
  elseif name:match('^%a[%w+.-]*:') then
    refuse(name, 'is a URL: only files below the document\'s folder are read')
  elseif name:match('^[/\\~]') or pandoc.path.is_absolute(name) then
    refuse(name, 'is an absolute path: give it relative to the document\'s folder')
  end
  local depth = 0
  for part in name:gmatch('[^/]+') do
    if part == '..' then
      depth = depth - 1
      if depth < 0 then
        refuse(name, 'leads outside the document\'s folder')
      end
    elseif part ~= '.' then
      depth = depth + 1
    end
  end
  local folders = chart_folders()
  local path
  for _, folder in ipairs(folders) do
    -- Both with every link and ".." resolved; the folder's own first. A
    -- relative folder starts with ./, so that no name reads as an option.
    local given = folder:match('^/') and folder or './' .. folder
    local real = ask('realpath', {'-q', given, given .. '/' .. name})
    local base, file = (real or ''):match('^([^\n]*)\n([^\n]*)\n$')
    if file and ask('test', {'-e', file}) then
      local prefix = base:sub(-1) == '/' and base or base .. '/'
      if file ~= base and file:sub(1, #prefix) ~= prefix then
        refuse(name, string.format("leads outside the folder '%s' through a link", folder))
      end
      path = file
      break
    end
  end
  if not path then
    refuse(name, 'is not found (looked in ' .. table.concat(folders, ', ') .. ')')
  end
  if not ask('test', {'-f', path}) then
    refuse(name, 'is not a regular file (a folder, a FIFO or a device)')
  end
  local f, why = io.open(path, 'rb')
  local size = f and f:seek('end')
  if not size then
    refuse(name, 'cannot be read: ' .. tostring(why or 'it has no end'))
  end
  if size > max_size then
    refuse(name, string.format('is %d bytes, more than the %s that the metadata field '
      .. 'parvel-max-size allows', size, max_size_text))
  end
  f:seek('set')
  -- Never more than the limit, should it grow meanwhile.
  local contents = f:read(max_size + 1) or ''
  f:close()
  if #contents > max_size then
    refuse(name, string.format('grew past the %s that the metadata field parvel-max-size '
      .. 'allows', max_size_text))
  end
  -- pandoc's text is UTF-8: other bytes would reach the page as U+FFFD.
  if not utf8.len(contents) then
    stop(string.format("the chart file '%s' is not UTF-8: convert it first "
      .. "(iconv -t UTF-8)", name))
  end
  return contents
end

local function flag(block, name)
  local value = block.attributes[name]
  if value == nil then
    return block.classes:includes(name) or nil
  end
  if value == 'true' or value == 'false' then
    return value == 'true'
  end
  stop(string.format('%s="%s": use true or false', name, value))
end

-- An inline span of class msc, converted here as a block is, for the
-- package's \parvelinlineconverted: it needs no shell escape and may stand
-- in a footnote, a caption or a title. A span is one line: a line feed or
-- a carriage return would end it, and a control character cannot stand in
-- TeX's input.
local function span_latex(code)
  local bad = code.text:match('[\0-\8\10-\31\127]')
  if bad then
    local what = string.format('the control character U+%04X', bad:byte())
    if bad == '\n' then
      what = 'a line feed'
    elseif bad == '\r' then
      what = 'a carriage return'
    end
    stop(string.format('the inline chart `%s` holds %s: a chart of more than one '
      .. 'line belongs in a code block', code.text:gsub('[%c]', ' '), what))
  end
  spans = spans + 1
  local tex = convert(code.text .. '\n', false):gsub('\n$', '')
  return '\\parvelinlineconverted{' .. tex .. '}'
end

-- A caption as the document's own reader would read it: pandoc.read takes
-- the extensions from the format's name, so the name lists exactly those
-- the document was read with (-f markdown-raw_tex leaves raw TeX out of
-- a caption too). pandoc 2.17 tells a filter the reader's extensions, not
-- its name: a caption is read by the Markdown reader with them.
-- A name that turns an extension both off and on leaves it off, so only
-- those of markdown_strict's own that the document lacks are turned off.
local caption_format = nil

local function caption_format_name()
  local strict = {raw_html = true, shortcut_reference_links = true,
    spaced_reference_links = true}
  local format = {'markdown_strict'}
  for _, extension in ipairs(PANDOC_READER_OPTIONS.extensions) do
    if strict[extension] then
      strict[extension] = false
    else
      format[#format + 1] = '+' .. extension
    end
  end
  for _, extension in ipairs({'raw_html', 'shortcut_reference_links', 'spaced_reference_links'}) do
    if strict[extension] then
      format[#format + 1] = '-' .. extension
    end
  end
  return table.concat(format)
end

local function caption_inlines(text)
  caption_format = caption_format or caption_format_name()
  return pandoc.utils.blocks_to_inlines(
    pandoc.read(text, caption_format, PANDOC_READER_OPTIONS).blocks)
end

local function inlines_latex(inlines)
  return (pandoc.write(pandoc.Pandoc({pandoc.Plain(inlines)}), 'latex'):gsub('%s+$', ''))
end

-- A caption written in Markdown, as the value of the key caption, and the
-- LaTeX that sets its notes. A note's mark in a caption must not step the
-- counter (a caption is set twice where it is measured), so the notes'
-- texts come first, each stepping it, and the marks name their numbers
-- back from there; the list of charts gets the caption without them.
local function caption_latex(text)
  local inlines = caption_inlines(text)
  -- Its msc spans, as those of the document.
  inlines = pandoc.walk_inline(pandoc.Span(inlines), {
    Code = function(code)
      if code.classes:includes('msc') then
        return pandoc.RawInline('latex', span_latex(code))
      end
    end,
  }).content
  local notes = {}
  pandoc.walk_inline(pandoc.Span(inlines), {
    Note = function(note)
      notes[#notes + 1] = '\\stepcounter{footnote}\\footnotetext{'
        .. pandoc.write(pandoc.Pandoc(note.content), 'latex'):gsub('%s+$', '') .. '}%\n'
    end,
  })
  if #notes == 0 then
    return inlines_latex(inlines), ''
  end
  local short = pandoc.walk_inline(pandoc.Span(inlines), {Note = function() return {} end})
  local seen = 0
  local long = pandoc.walk_inline(pandoc.Span(inlines), {
    Note = function()
      seen = seen + 1
      return pandoc.RawInline('latex', string.format(
        '\\protect\\footnotemark[\\numexpr\\value{footnote}-%d\\relax]', #notes - seen))
    end,
  })
  return '[' .. inlines_latex(short.content) .. ']' .. inlines_latex(long.content),
    table.concat(notes)
end

-- The label of an identifier, as pandoc's LaTeX writer makes it for its
-- own links to it: a character beyond ASCII becomes "ux" and its code in
-- hex (#über: uxfcber). No brace or backslash can reach \label.
local function checked_label(id)
  local label = {}
  for _, code in utf8.codes(id) do
    local char = utf8.char(code)
    if code > 127 then
      label[#label + 1] = string.format('ux%x', code)
    elseif char:match('^[%w%-_:%.]$') then
      label[#label + 1] = char
    else
      stop(string.format("label '%s': use letters, digits and - _ : . only", id))
    end
  end
  return table.concat(label)
end

-- The block's chart: its own text, or that of file="NAME" on an empty block.
local function chart_text(block)
  local file = block.attributes.file
  if not file then
    return block.text
  end
  if block.text:match('%S') then
    stop(string.format('the block with file="%s" holds text of its own: leave it empty', file))
  end
  return read_chart(file)
end

-- The value of captionpos=, minus= or gobble=, as the package takes it.
local allowed = {
  captionpos = {'^top$', '^bottom$', 'top or bottom'},
  minus = {'^math$', '^hyphen$', 'math or hyphen'},
  gobble = {'^%d%d?%d?%d?%d?%d?%d?%d?%d?$', '^%d$', 'a whole number of columns'},
  cif = {'^show$', '^hide$', 'show or hide'},
}
local function checked_value(block, name)
  local value = block.attributes[name]
  local rule = allowed[name]
  if not (value:match(rule[1]) or value:match(rule[2])) then
    stop(string.format('%s="%s": use %s', name, value, rule[3]))
  end
  return value
end

-- comments= and strings=: LaTeX of the author's, inside the key's braces,
-- so its braces must pair.
local function checked_style(name, style)
  local depth = 0
  for char in style:gmatch('[{}]') do
    depth = depth + (char == '{' and 1 or -1)
    if depth < 0 then
      break
    end
  end
  if depth ~= 0 then
    stop(string.format('%s="%s": its braces do not pair', name, style))
  end
  return style
end

-- morekeywords= and deletekeywords=: words of letters, digits and _,
-- joined by commas, blanks around them dropped; parvel-tex's -k and -K.
local function checked_words(name, value)
  local words = {}
  for word in (value .. ','):gmatch('([^,]*),') do
    word = word:match('^%s*(.-)%s*$')
    if not word:match('^[A-Za-z_][A-Za-z0-9_]*$') or #word > 64 then
      stop(string.format("%s=\"%s\": '%s' is no word of letters, digits and _", name, value, word))
    end
    words[#words + 1] = word
  end
  return table.concat(words, ',')
end

-- parvel-tex with the options args on the chart text in a file of the
-- temporary folder, which TEXMFOUTPUT opens to its file rules, writing
-- another there; run through env, with no shell. Returns what it wrote, or
-- stops naming what (the option that tells the run) said.
local function tex_run(args, text, what)
  local chart = os.tmpname()
  local out = chart .. '-out.tex'
  local f = io.open(chart, 'wb')
  f:write(text)
  f:close()
  local folder = chart:match('^(.*)/[^/]*$') or '.'
  local command = {'TEXMFOUTPUT=' .. folder, tex_program}
  for _, arg in ipairs(args) do
    command[#command + 1] = arg
  end
  command[#command + 1] = chart
  command[#command + 1] = out
  local ok, result = pcall(pandoc.pipe, 'env', command, '')
  os.remove(chart)
  local data
  if ok then
    local g = io.open(out, 'rb')
    if g then
      data = g:read('a')
      g:close()
    end
  end
  os.remove(out)
  if not data then
    if type(result) == 'table' and result.error_code then
      stop(string.format(what, tex_program, tostring(result.error_code)))
    end
    stop(string.format("cannot run '%s' (%s): install parvel", tex_program, tostring(result)))
  end
  return data
end

-- The package form of a chart (comments, strings, CIF lines and blanks
-- marked for the package's keys): parvel-tex -p, with the -k and -K of
-- keyword_args; its first line left out.
local function package_form(text, numbered, keyword_args)
  local options = {'-p'}
  if numbered then
    options[#options + 1] = '-n'
  end
  for _, arg in ipairs(keyword_args) do
    options[#options + 1] = arg
  end
  local data = tex_run(options, text, "'%s -p' failed (exit status %s) on a chart")
  return (data:gsub('^[^\n]*\n', '', 1))
end

-- numbers="...": true for left and right, false for none, nil without it.
local function numbers_value(block)
  local numbers = block.attributes.numbers
  if numbers == 'left' or numbers == 'right' then
    return true
  elseif numbers == 'none' then
    return false
  elseif numbers ~= nil then
    stop(string.format('numbers="%s": use left, right or none', numbers))
  end
end

-- The chart's LaTeX (content) in a file of TeX's own, through the kernel's
-- filecontents, which command (\parvelinput, \parveldrawdata) reads with
-- the keys; a link target for the identifier id.
local function through_file(id, keys, notes, content, command)
  local name = string.format('\\jobname-parvel-%d.tex', charts)
  return table.concat({
    id and string.format('\\hypertarget{%s}{}%%\n', id) or '',
    '\\begin{filecontents*}[overwrite]{', name, '}\n', content, '\\end{filecontents*}\n',
    notes, command, '[', table.concat(keys, ','), ']{', name, '}',
  })
end

local function chart_latex(block)
  local text = chart_text(block)
  -- pandoc drops a block's last line feed, and files may lack one; parvel
  -- numbers only ended lines.
  if text ~= '' and text:sub(-1) ~= '\n' then
    text = text .. '\n'
  end

  local keys = {}
  local numbered = block.classes:includes('numberLines')
    or block.classes:includes('number-lines')
  local numbers = numbers_value(block)
  if numbers ~= nil then
    numbered = numbers
  end
  if numbers then
    keys[#keys + 1] = 'numbers=' .. block.attributes.numbers
  end
  local first = block.attributes.startFrom or block.attributes['start-from'] or '1'
  if not first:match('^%d+$') or #first > 9 then
    stop(string.format('startFrom="%s": use a whole number', first))
  end
  if numbered and tonumber(first) ~= 1 then
    keys[#keys + 1] = 'firstnumber=' .. string.format('%d', tonumber(first))
  end
  local breaklines = flag(block, 'breaklines')
  if breaklines ~= nil then
    keys[#keys + 1] = 'breaklines=' .. tostring(breaklines)
  end
  for _, name in ipairs({'captionpos', 'minus', 'gobble'}) do
    if block.attributes[name] then
      keys[#keys + 1] = name .. '=' .. checked_value(block, name)
    end
  end
  local autogobble = flag(block, 'autogobble')
  if autogobble ~= nil then
    keys[#keys + 1] = 'autogobble=' .. tostring(autogobble)
  end

  local package, keyword_args = false, {}
  if block.attributes.cif then
    keys[#keys + 1] = 'cif=' .. checked_value(block, 'cif')
    if block.attributes.cif == 'hide' then
      package = true
    end
  end
  for _, name in ipairs({'showspaces', 'showtabs'}) do
    local value = flag(block, name)
    if value ~= nil then
      keys[#keys + 1] = name .. '=' .. tostring(value)
      if value then
        package = true
      end
    end
  end
  for _, name in ipairs({'comments', 'strings'}) do
    local style = block.attributes[name]
    if style and style ~= '' then
      keys[#keys + 1] = name .. '={' .. checked_style(name, style) .. '}'
      package = true
    end
  end
  for _, pair in ipairs({{'morekeywords', '-k'}, {'deletekeywords', '-K'}}) do
    local words = block.attributes[pair[1]]
    if words and words ~= '' then
      keyword_args[#keyword_args + 1] = pair[2]
      keyword_args[#keyword_args + 1] = checked_words(pair[1], words)
    end
  end

  local tex
  if package or #keyword_args > 0 then
    tex = package_form(text, numbered, keyword_args)
  else
    tex = convert(text, numbered)
  end
  if tex ~= '' and tex:sub(-1) ~= '\n' then
    tex = tex .. '\n'
  end
  local id = block.identifier ~= '' and checked_label(block.identifier) or nil
  local caption = block.attributes.caption
  charts = charts + 1
  if not caption then
    -- A link target and a label, as pandoc gives a code block's identifier.
    local out = {}
    if id then
      out[#out + 1] = string.format('\\hypertarget{%s}{%%\n\\label{%s}}%%\n', id, id)
    end
    out[#out + 1] = '\\begin{parvel}'
    if #keys > 0 then
      out[#out + 1] = '[' .. table.concat(keys, ',') .. ']'
    end
    out[#out + 1] = '\n' .. tex .. '\\end{parvel}'
    return table.concat(out)
  end
  -- The package captions the charts that \parvelinput reads: this one goes
  -- to a file of TeX's own, through the kernel's filecontents. No chart
  -- ends it early, as parvel writes every backslash as $\backslash$; the
  -- author's caption starts no short form, as pandoc writes "[" as "{[}".
  local caption_tex, notes = caption_latex(caption)
  keys[#keys + 1] = 'caption={' .. caption_tex .. '}'
  if id then
    keys[#keys + 1] = 'label=' .. id
  end
  return through_file(id, keys, notes, tex, '\\parvelinput')
end

-- A drawn chart: parvel-tex -d on the chart's text (tex_run); the drawing
-- data goes into the document.
local function draw_latex(block)
  local text = chart_text(block)
  local data = tex_run({'-d'}, text, "'%s -d' refused a chart (exit status %s): it cannot be drawn")
  draws = draws + 1
  charts = charts + 1
  local keys, notes = {}, ''
  local id = block.identifier ~= '' and checked_label(block.identifier) or nil
  if block.attributes.caption then
    local caption_tex
    caption_tex, notes = caption_latex(block.attributes.caption)
    keys[#keys + 1] = 'caption={' .. caption_tex .. '}'
    if id then
      keys[#keys + 1] = 'label=' .. id
    end
  end
  return through_file(id, keys, notes, data, '\\parveldrawdata')
end

-- A chart for any other format, as pandoc's own code block: the text of
-- file=, the numbers of numbers= as those of .numberLines, which pandoc
-- draws, and the caption under it, in HTML as a figure's.
local html5 = FORMAT:match('^html5?$') or FORMAT:match('^epub3?$') or FORMAT == 'chunkedhtml'
  or FORMAT == 'revealjs' or FORMAT == 'slidy' or FORMAT == 'slideous' or FORMAT == 'dzslides'
local html4 = FORMAT == 'html4' or FORMAT == 'epub2' or FORMAT == 's5'

-- cif=hide outside LaTeX: the lines that hold only a comment opening with
-- CIF (any case, blanks and tabs around it) left out, as parvel-tex marks
-- them (a line inside another comment is no such line).
local function without_cif(text)
  local kept, inside = {}, false
  for line in (text .. '\n'):gmatch('([^\n]*)\n') do
    local body = line:gsub('\r$', '')
    local cif = not inside and body:match('^[ \t]*/%*[ \t]*[Cc][Ii][Ff]')
      and not body:match('^[ \t]*/%*[ \t]*[Cc][Ii][Ff][A-Za-z0-9_]')
    local rest = cif and body:match('^[ \t]*/%*(.*)$')
    local close = rest and rest:find('*/', 1, true)
    if not (close and rest:sub(close + 2):match('^[ \t]*$')) then
      kept[#kept + 1] = line
    end
    -- Each "/*" and "*/" flips the comment, as parvel's scanner reads them.
    local i = 1
    while i < #body do
      local pair = body:sub(i, i + 1)
      if pair == '/*' or pair == '*/' then
        inside = not inside
        i = i + 2
      else
        i = i + 1
      end
    end
  end
  return table.concat(kept, '\n')
end

local function chart_other(block)
  local attributes = block.attributes
  if not attributes.file and not attributes.caption and not attributes.numbers
      and not attributes.cif then
    return nil
  end
  if attributes.file then
    block.text = chart_text(block):gsub('\n$', '')
  end
  if attributes.cif and checked_value(block, 'cif') == 'hide' then
    block.text = without_cif(block.text)
  end
  attributes.cif = nil
  local numbers = numbers_value(block)
  if numbers and not block.classes:includes('numberLines')
      and not block.classes:includes('number-lines') then
    block.classes:insert('numberLines')
  elseif numbers == false then
    block.classes = block.classes:filter(function(class)
      return class ~= 'numberLines' and class ~= 'number-lines'
    end)
  end
  local caption = attributes.caption
  local top = attributes.captionpos and checked_value(block, 'captionpos') == 'top'
  attributes.file = nil
  attributes.caption = nil
  attributes.numbers = nil
  attributes.captionpos = nil
  if not caption then
    return block
  end
  local inlines = caption_inlines(caption)
  if html5 or html4 then
    local open = pandoc.RawBlock('html', html5 and '<figure>' or '<div class="figure">')
    local caption_open = pandoc.RawBlock('html', html5 and '<figcaption>' or '<p class="caption">')
    local close = html5 and '</figure>' or '</div>'
    local caption_close = html5 and '</figcaption>' or '</p>'
    if top then
      return {open, caption_open, pandoc.Plain(inlines),
        pandoc.RawBlock('html', caption_close), block, pandoc.RawBlock('html', close)}
    end
    return {open, block, caption_open, pandoc.Plain(inlines),
      pandoc.RawBlock('html', caption_close .. '\n' .. close)}
  end
  local under = pandoc.Para(inlines)
  if FORMAT == 'docx' then
    under = pandoc.Div({under}, pandoc.Attr('', {}, {['custom-style'] = 'Image Caption'}))
  end
  return {block, under}
end

-- pandoc's bookmark of a title leaves raw LaTeX out: there the span's own
-- text stands for the chart.
local function Header(header)
  if not latex then
    return nil
  end
  return pandoc.walk_block(header, {
    Code = function(code)
      if code.classes:includes('msc') then
        return pandoc.Span({
          pandoc.RawInline('latex', '\\texorpdfstring{' .. span_latex(code) .. '}{'),
          pandoc.Str(code.text),
          pandoc.RawInline('latex', '}'),
        })
      end
    end,
  })
end

-- The LaTeX of each chart, by which the beamer pass finds them.
local chart_texts = {}

local function Code(code)
  if latex and code.classes:includes('msc') then
    return pandoc.RawInline('latex', span_latex(code))
  end
end

local function CodeBlock(block)
  if not block.classes:includes('msc') then
    return nil
  end
  if not latex then
    return chart_other(block)
  end
  local tex = block.classes:includes('draw') and draw_latex(block) or chart_latex(block)
  chart_texts[tex] = true
  return pandoc.RawBlock('latex', tex)
end

-- The raw LaTeX of the document's header-includes. Metadata lists and the
-- lists of blocks and inlines are tables, the elements userdata.
local function raw_texts(value, found)
  if type(value) == 'userdata' then
    if value.t == 'RawBlock' or value.t == 'RawInline' then
      found[#found + 1] = value.text
    elseif type(value.content) == 'table' then
      raw_texts(value.content, found)
    end
  elseif type(value) == 'table' then
    for _, item in ipairs(value) do
      raw_texts(item, found)
    end
  end
  return found
end

local function is_meta_list(value)
  return type(value) == 'table' and type(value[1]) ~= 'userdata'
end

local function loads_parvel(texts)
  for _, text in ipairs(texts) do
    if text:match('\\usepackage%s*%b[]%s*{parvel}') or text:match('\\usepackage%s*{parvel}') then
      return true
    end
  end
  return false
end

-- The header files of -H (--include-in-header), or -V header-includes:
-- where given, they stand in the preamble in place of the document's
-- header-includes. Nil without them, and without a preamble (no -s).
local function header_variable()
  local options = PANDOC_WRITER_OPTIONS
  if not options or not options.template or not options.variables then
    return nil
  end
  local given = options.variables['header-includes']
  if given == nil then
    return nil
  end
  local texts = {}
  if type(given) == 'table' then
    for _, text in ipairs(given) do
      texts[#texts + 1] = tostring(text)
    end
  else
    texts[1] = tostring(given)
  end
  return texts
end

-- A beamer frame that holds a chart must be fragile, so that the
-- environment reads the chart's characters itself.
local function holds_chart(block)
  local found = false
  pandoc.walk_block(pandoc.Div({block}), {
    RawBlock = function(raw)
      if raw.format == 'latex' and chart_texts[raw.text] then
        found = true
      end
    end,
  })
  return found
end

-- The level of the headers that start frames, as pandoc finds it: that of
-- --slide-level, or the highest level of a header followed by content.
local function slide_level(blocks)
  local given = PANDOC_WRITER_OPTIONS and PANDOC_WRITER_OPTIONS.slide_level
  if given then
    return given
  end
  local least = 6
  for i = 1, #blocks - 1 do
    local next = blocks[i + 1]
    if blocks[i].t == 'Header' and blocks[i].level < least
        and next.t ~= 'Header' and next.t ~= 'HorizontalRule' then
      least = blocks[i].level
    end
  end
  return least
end

-- The latest header of each level before a chart gets the class (headers
-- above the frames' level ignore it). Where the frame has no header,
-- content before the first one or after a horizontal rule, pandoc gives it
-- an empty one; that header is put in here, fragile.
local function mark_fragile(blocks)
  local level = slide_level(blocks)
  local latest = {}
  local untitled = 0 -- where the frame without a header starts, or nil
  local i = 1
  while i <= #blocks do
    local block = blocks[i]
    if block.t == 'Header' then
      latest[block.level] = block
      for deeper = block.level + 1, 6 do
        latest[deeper] = nil
      end
      if block.level <= level then
        untitled = nil
      end
    elseif block.t == 'HorizontalRule' then
      untitled = i
    elseif holds_chart(block) then
      if untitled then
        local header = pandoc.Header(level, {}, pandoc.Attr('', {'fragile'}))
        if untitled == 0 then
          table.insert(blocks, 1, header)
          i = i + 1
        else
          blocks[untitled] = header
        end
        latest[level] = header
        untitled = nil
      else
        for _, header in pairs(latest) do
          if not header.classes:includes('fragile') then
            header.classes:insert('fragile')
          end
        end
      end
    end
    i = i + 1
  end
end

local function Pandoc(doc)
  if charts == 0 and spans == 0 then
    return nil
  end
  if beamer then
    mark_fragile(doc.blocks)
  end
  local headers = header_variable()
  if headers then
    if not loads_parvel(headers) then
      stop('-H (--include-in-header) replaces the document\'s header-includes, '
        .. 'where this filter loads the package: put \\usepackage{parvel} into the header file')
    end
    return nil
  end
  local includes = doc.meta['header-includes']
  if not loads_parvel(raw_texts(includes, {})) then
    local package = pandoc.MetaBlocks({pandoc.RawBlock('latex',
      draws > 0 and '\\usepackage[draw]{parvel}' or '\\usepackage{parvel}')})
    if includes == nil then
      includes = pandoc.MetaList({})
    elseif not is_meta_list(includes) then
      includes = pandoc.MetaList({includes})
    end
    -- First, so that a \parvelset of the document's own follows it.
    table.insert(includes, 1, package)
    doc.meta['header-includes'] = includes
  end
  return doc
end

return {{Meta = read_max_size, Header = Header}, {CodeBlock = CodeBlock, Code = Code},
  {Pandoc = Pandoc}}
