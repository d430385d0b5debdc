#!/usr/bin/env python3
"""Writes the built-in message table and the error-code names from the message list of the system's documentation
(the markdown file given as the first argument):

- src/runtime/messages_table.inc: the message texts by id and the message id of each error code;
- src/base/error_codes.h: the enum qzError, one name per error code, each with its message text beside it.

The list has one line per error code: `- CODE (ID): "text"`, and one paragraph of further texts used by id:
`ID "text"; ID "text"; ...`. Ids without a text in the list are stored as null; they keep their place so that
catalogs stay valid. The names are those of ERROR_NAMES below, made from the words of each code's message; the
codes without a table message are named after what raises them. Run once and commit both outputs; the build never
reads the documentation. To regenerate both (the second argument is the source folder, src/ by default):

    python3 tools/messages/make_messages.py DOC.md src
"""
import os
import re
import sys

MESSAGE_COUNT = 462
FIRST_CODE, LAST_CODE = 1000, 1382
# The one text of the list that refers to a web address instead of spelling it out.
DOWNLOAD_PAGE = "the Corvalune web site"

# The name of each error code, after kErr. A name is its message's own words, shortened to what tells the code
# apart; "Error ...ing" messages keep the verb (kErrSavingPNG), and a second message of the same words that names
# its object (%s or %ld) says so (kErrLockingNamedDirectory, kErrSpriteIdNotOnScreen).
ERROR_NAMES = {int(code): name for code, name in (line.split() for line in """
1000 OutOfMemory
1001 UnimplementedCommand
1002 NoReturnValue
1003 UserAbort
1004 OpeningScreen
1005 CouldNotWriteAllCharacters
1006 UnterminatedString
1007 UnknownCondition
1008 MultipleCommandsInOneLine
1009 CouldNotReadAllCharacters
1010 UnableToOpenWindow
1011 ElseWithoutIf
1012 EndifWithoutIf
1013 IfWithoutEndif
1014 NotEnoughArguments
1015 ForWithoutNext
1016 NextWithoutFor
1017 WhileWithoutWend
1018 GeneralSyntax
1019 WrongDataType
1020 SyntaxInVariableName
1021 WendWithoutWhile
1022 UnknownCommand
1023 TooManyArgumentsOrCloseBracket
1024 ValueExpected
1025 CannotOpen
1026 VariableExpected
1027 LabelInForLoop
1028 LabelInIfCondition
1029 LabelInWhileLoop
1030 WrongOperatorForType
1031 CannotOpenIcon
1032 NeedEvent
1033 CannotCreateEmptyText
1034 ScriptIsEmpty
1035 IncoherentComment
1036 VariableAlreadyUsed
1037 IllegalFloatFormat
1038 NeedArrayField
1039 ArrayFieldOutOfRange
1040 ReturnWithoutGosub
1041 ObjectNotFound
1042 ConstantNotFound
1043 LockingDirectory
1044 CannotLoadPicture
1045 CannotReadFile
1046 NotProtrackerFormat
1047 UnknownBackslashSequence
1048 LockingNamedDirectory
1049 UnknownKeyword
1050 NeedKickstart3
1051 CannotFreeDisplayedBackground
1052 CannotWriteFile
1053 ScriptNeedsNewerVersion
1054 CommandReturnsNothing
1055 WrongUsage
1056 SelectBGPicActive
1057 ArrayNotDeclared
1058 VariableNameUsedByCommand
1059 NoScriptFilename
1060 WrongArguments
1061 DoubleDeclaration
1062 EqualSignExpected
1063 CannotLoadAnimation
1064 CannotOpenFont
1065 CannotLoadSample
1066 InternalLimitEncountered
1067 CannotFindPublicScreen
1068 CannotHandleLinkedBrushes
1069 OnlyPositiveIntegers
1070 GeneralAHI
1071 VariableLengthLimit
1072 CannotFindLabel
1073 LabelAlreadyDefined
1074 KeywordsNotAllowed
1075 ConstantsNotAllowed
1076 InvalidSeekPosition
1077 ConstantAlreadyDeclared
1078 RequiresLayers
1079 LayerUnsupportedByGetBrushLink
1080 UnknownAttribute
1081 LayerOutOfRange
1082 SelectBrushActive
1083 PointerImageFormat
1084 CreatingDirectory
1085 UnableToChangeDisplaySize
1086 InitialBGPicWithDisplayDesktop
1087 CannotOpenGuigfxLibrary
1088 CannotOpenRenderLibrary
1089 DivisionByZero
1090 NeedWarpUP
1091 UnknownErrorCode
1092 StringConstantsNotAllowed
1093 LabelInFunction
1094 AnimationFrameOutOfRange
1095 RepeatWithoutUntil
1096 UntilWithoutRepeat
1097 FunctionWithoutEndfunction
1098 EndfunctionWithoutFunction
1099 UnexpectedSymbol
1100 VariableOrBracketExpected
1101 NoLoopToBreak
1102 TokenExpected
1103 OpeningBracketExpected
1104 ClosingBracketExpected
1105 OpeningBraceExpected
1106 ClosingBraceExpected
1107 OpeningSquareBracketExpected
1108 ClosingSquareBracketExpected
1109 CommaExpected
1110 TooManySyntaxLevels
1111 WhileConditionTooComplex
1112 ASCIICodeOutOfRange
1113 CharacterConstantTooLong
1114 EmptyCharacterConstant
1115 DecimalPointInHexadecimal
1116 NumberConcatenationNeedsSpace
1117 TooManyLocalVariables
1118 TooManyUpvalues
1119 TooManyParameters
1120 TooManyConstructorItems
1121 TooManyLinesInChunk
1122 ExpressionTooComplex
1123 ControlStructureTooLong
1124 ColonExpected
1125 CaseNotConstant
1126 SwitchWithoutEndswitch
1127 EndswitchWithoutSwitch
1128 BlockWithoutEndblock
1129 EndblockWithoutBlock
1130 CompareNumberWithString
1131 WrongTypesForConcatenation
1132 TableNotFound
1133 FunctionNotFound
1134 InternalLimitReached
1135 StackOverflow
1136 CodeSizeOverflow
1137 ConstantTableOverflow
1138 NumberExpectedInArgument
1139 StringExpectedInArgument
1140 TableExpectedInArgument
1141 FileOpenedReadOnly
1142 FileOpenedWriteOnly
1143 CouldNotDeleteFile
1144 CouldNotExamine
1145 CouldNotRenameFile
1146 OffsetOutOfRange
1147 SelectMaskActive
1148 ModifyActiveBackground
1149 ModifyActiveBrush
1150 GotoGosubInFunction
1151 ReservedWordNotAllowed
1152 CouldNotLockBitmap
1153 PaletteScreen
1154 NegativeCoordinates
1155 NotAnAnimLayer
1156 BrushSizeMismatch
1157 EndwithWithoutWith
1158 WithWithoutEndwith
1159 TableFieldNotInitialized
1160 LabelOutsideMainBlock
1161 LayerNameAlreadyAssigned
1162 LayersMustBeOff
1163 ToggleLayersWhileOffScreen
1164 NoLoopToContinue
1165 LoopNumberOutOfRange
1166 IntegerExpected
1167 SelectAlphaChannelActive
1168 PixelOutOfRange
1169 PictureDatatypeNoAlpha
1170 ImageHasNoAlphaChannel
1171 UnknownPixelFormat
1172 BrushHasNoMask
1173 ForeverWithoutRepeat
1174 CouldNotFindBrush
1175 CouldNotFindTextObject
1176 CouldNotFindAnim
1177 CouldNotFindBGPic
1178 CouldNotFindSample
1179 CouldNotFindFileHandle
1180 CouldNotFindMemoryBlock
1181 CouldNotFindTimer
1182 CouldNotFindMoveQueue
1183 StringOrNumberExpectedInArgument
1184 InvalidPercentFormat
1185 FunctionExpectedInArgument
1186 UnmatchedParentheses
1187 OperatorNotAllowed
1188 CouldNotFindButton
1189 NumberExpectedInTable
1190 CallbackNumberExpected
1191 ButtonsNeedBGPic
1192 InvalidHexadecimal
1193 TooManyArguments
1194 CouldNotFindIntervalFunction
1195 CouldNotFindTimeoutFunction
1196 LoadingSampleToSoundCard
1197 StringExpected
1198 UnexpectedEndOfFile
1199 VmDataTypeMismatch
1200 BadIntegerInBytecode
1201 BadUpvaluesInBytecode
1202 BadConstantTypeInBytecode
1203 BadBytecode
1204 BadBytecodeSignature
1205 UnknownNumberFormatInBytecode
1206 InvalidKeyForNext
1207 TableOverflow
1208 TableIndexIsNaN
1209 AppletNeedsNewerVersion
1210 UnknownSectionInApplet
1211 NotAnApplet
1212 CompilationNotPossible
1213 FileDoesNotExist
1214 CannotLocateMagicKey
1215 CouldNotFindClipRegion
1216 FunctionNoLongerSupported
1217 CoordinatesOutOfRange
1218 WidthHeightMustBePositive
1219 CouldNotFindSprite
1220 SpriteIdNotOnScreen
1221 UnknownPreprocessorCommand
1222 UnknownTag
1223 MaskAndAlphaExclusive
1224 RemoveSpritesFirst
1225 ClipRegionDoesNotFit
1226 RemoveClipRegionBeforeLayers
1227 CannotModifyShownSprite
1228 CannotModifyLinkedSprite
1229 EndDoubleBufferingFirst
1230 TransparentDoubleBuffering
1231 CouldNotFindMusic
1232 MusicIdNotPlaying
1233 SeekPositionOutOfRange
1234 MusicAndTrackerTogether
1235 UnknownMusicFormat
1236 MusicFormatUnsupported
1237 TableOrNilExpected
1238 CannotChangeProtectedMetatable
1239 ScriptMessage
1240 AddingTask
1241 SettingUpTask
1242 ReadBeyondEndOfFile
1243 WrongBackfill
1244 DoubleBufferingNotActive
1245 LengthExceedsString
1246 GfxCache
1247 StringExpectedInTable
1248 NoAppletFilename
1250 NotADirectory
1251 UnknownTextFormatTag
1252 SyntaxInTextFormat
1253 NotEnoughTextFormatArguments
1254 OpeningDefaultFont
1255 FontNotAntiAliased
1256 CouldNotCreateMessagePort
1257 ARexxServerNotRunning
1258 RexxInterpreter
1259 CallbackStringExpected
1260 PortNameExists
1261 BadIFFSoundFile
1262 UnsupportedSoundCompression
1263 BadRIFFWaveFile
1264 MusicNotPaused
1265 SilentStop
1266 UnknownExecutableType
1267 CannotOpenAudioDevice
1268 CannotOpenSaveDatatype
1269 SaveDatatypeFailed
1270 LoadingAnimationFrame
1271 NotWithLayersEnabled
1272 ShortIfSingleLine
1273 SysVersionTooOld
1274 KeyNotFoundInSystemBase
1275 PortNotFound
1276 ScreenTooSmall
1277 SavingPNG
1278 NeedMacOS104
1279 CannotLoadStreamAsSample
1280 CreatingAudioConverter
1281 InstallingRenderCallback
1282 SettingFileAttributes
1283 SettingFileDate
1284 SettingFileComment
1285 InvalidDateFormat
1286 Locking
1287 SettingUpThread
1288 NotSupportedOnPlatform
1289 CouldNotAllocateAudioChannel
1290 CreatingEventObject
1291 ObtainingSoundNotification
1292 SettingNotificationPositions
1293 StartingBufferPlayback
1294 GettingAudioFileProperties
1295 SettingUpDirectShow
1296 RegisteringWindowClass
1297 SettingUpTimer
1298 AllocatingSemaphore
1299 Only8Or16BitSounds
1300 NotWithMinimizedDisplay
1301 CreatingCommodity
1302 SettingUpMessagePort
1303 ConvertingToUnicode
1304 TextOperation
1305 SyntaxInLinkFileDatabase
1306 ZlibIO
1307 ZlibStream
1308 ZlibVersion
1309 InvalidDeflateData
1310 UnknownCompressionFormat
1311 NotATextLayer
1312 AutoscaleWithDisplayDesktop
1313 DisableLayersWhileScaling
1314 ObjectLocked
1315 WritingJPEG
1316 CannotRecordDisplayDesktop
1317 NotWhileRecording
1318 CouldNotFindDirectoryHandle
1319 MusicNotPlaying
1320 CouldNotFindPointerImage
1321 CreatingPointer
1322 NoFunctionAtOffset
1323 InvalidBase64
1324 NotAUserFunction
1325 SpriteNotOnScreen
1326 CouldNotFindAsyncDraw
1327 CannotFreeActivePointer
1328 NoTableAtOffset
1329 LayerModeWhileAsyncDraw
1330 UnknownVideoStrategy
1331 InvalidVideoStrategy
1332 FontNotOnSystem
1333 CannotLinkFont
1334 CouldNotFindFont
1335 FontSpecificationIsFile
1336 UnsupportedFontFormat
1337 CoordinateConstantsNotAllowed
1338 NotWithDiskAnimation
1339 SelectAnimActive
1340 ModifyActiveAnim
1341 CouldNotFindAnimStream
1342 NeedMorphOS2
1343 NoAlphaTransparentWindows
1344 CouldNotFindDisplay
1345 OneBGPicForMultipleDisplays
1346 CannotFreeActiveDisplay
1347 DisplayClosed
1348 AddingAppIcon
1349 ScreenSizeNotSupported
1350 DifferentColorResolution
1351 MultipleDisplaysWhileRecording
1352 TransparentDisplaysWhileRecording
1353 NeedAmigaOS41
1354 ObtainingSystemImage
1355 CreatingSystemButton
1356 UnknownAnimationFormat
1357 UnknownSampleFormat
1358 UnknownImageFormat
1359 AllocatingSignal
1360 AddingAppWindow
1361 UnknownClipboardFormat
1362 InvalidOrderFunction
1363 SyntaxInConfigFile
1364 FailedToOpenClipboard
1365 ReadingClipboard
1366 ResizeBGPicInDisplay
1367 SelectBGPicDisplayFirst
1368 WritingClipboard
1369 CannotFindLayer
1370 InvalidInsertPosition
1371 LayerHasAsyncDraw
1372 LayerUsedByAsyncDraw
1373 NameTooLong
1374 GroupNameAlreadyAssigned
1375 ReadingRegistryKey
1376 WritingRegistryKey
1377 ModifyDisplayBGPic
1378 ModifyOutputBGPic
1379 AsyncDrawOtherDisplay
1380 DisplayHasAsyncDraw
1381 SpriteLinkFromSpriteLink
1382 SpriteSizesDiffer
""".strip().splitlines())}
# The codes without a table message: the text argument is the whole message (1064, 1239) or nothing is shown (1265).
NO_MESSAGE_CODES = {
    1064: 'no table text: the text argument is the whole message, "Cannot open font ..."',
    1239: 'no table text: the text argument is the whole message, the one given to Error',
    1265: 'no text: start-up stops silently with it',
}
# Results that are not errors.
OTHER_RESULTS = [
    ('kOk', 0, 'success'),
    ('kLabelAfter', -1, "label marker: the label's Return comes back after the command"),
    ('kLabelBefore', -2, "label marker: the label's Return comes back to the command, which runs again"),
]


def c_string(text):
    out = text.replace('\\n', '\n').replace('\\', '\\\\').replace('"', '\\"').replace('\n', '\\n')
    return '"' + out + '"'


def read_list(path):
    """The message texts by id, and the message id of each error code."""
    lines = open(path, encoding='utf-8').read().splitlines()
    messages = [None] * MESSAGE_COUNT
    codes = {}
    for line in lines:
        m = re.match(r'^- (\d{4}) \((\d+)\): "(.*)$', line)
        if m:
            code, mid, rest = int(m.group(1)), int(m.group(2)), m.group(3)
            if '" followed by the web address of a download page and "' in rest:
                a, b = rest.split('" followed by the web address of a download page and "')
                rest = a + DOWNLOAD_PAGE + b
            text = rest[:rest.rindex('"')]
            if messages[mid] is not None and messages[mid] != text:
                sys.exit(f'id {mid} has two texts')
            messages[mid] = text
            codes[code] = mid
            continue
        if line.startswith('Message ids that the runtime uses by id'):
            for mid, text in re.findall(r'(\d+) "((?:[^"]|"(?=[^;.]))*?)"(?=[;.]| \()', line):
                messages[int(mid)] = text
    return messages, codes


def message_table(messages, codes):
    out = []
    out.append('// Generated once by tools/messages/make_messages.py; edit the texts here.')
    out.append('// The built-in message table, indexed by message id (null: a text of other tools and systems).')
    out.append(f'inline constexpr const char* kQzMessages[{MESSAGE_COUNT}] = {{')
    for mid, text in enumerate(messages):
        out.append(f'    /* {mid} */ {c_string(text) if text is not None else "nullptr"},')
    out.append('};')
    out.append('')
    out.append('// Message id of each error code from 1000 on; kQzNoMessage for the codes without a table message.')
    out.append(f'inline constexpr uint32_t kQzErrorMessageIds[{LAST_CODE - FIRST_CODE + 1}] = {{')
    for code in range(FIRST_CODE, LAST_CODE + 1):
        mid = codes.get(code)
        out.append(f'    /* {code} */ {mid if mid is not None else "kQzNoMessage"},')
    out.append('};')
    return out


def error_codes_header(messages, codes):
    named = set(ERROR_NAMES)
    if named != set(codes) | set(NO_MESSAGE_CODES):
        sys.exit(f'codes without a name: {sorted(set(codes) - named)}; names without a code: '
                 f'{sorted(named - set(codes) - set(NO_MESSAGE_CODES))}')
    if len(set(ERROR_NAMES.values())) != len(ERROR_NAMES):
        sys.exit('two codes have the same name')
    unnamed = [code for code in range(FIRST_CODE, LAST_CODE + 1) if code not in named]
    out = []
    out.append('// Generated once by tools/messages/make_messages.py; edit the names here, the texts in')
    out.append('// src/runtime/messages_table.inc.')
    out.append("// Results of the system's operations and command handlers by name: success, the label markers that a")
    out.append(f'// command handler may return, and the error codes {FIRST_CODE} to {LAST_CODE}, each named after its '
               'message, which')
    out.append('// stands beside it. ' + ', '.join(map(str, unnamed)) + (' is' if len(unnamed) == 1 else ' are') +
               ' in the range but no error.')
    out.append('#pragma once')
    out.append('')
    out.append('enum qzError : int {')
    for name, value, what in OTHER_RESULTS:
        out.append(f'  {name} = {value},  // {what}')
    out.append('')
    for code in sorted(ERROR_NAMES):
        line = f'  kErr{ERROR_NAMES[code]} = {code},  // '
        if code in NO_MESSAGE_CODES:
            out.append(line + f'({NO_MESSAGE_CODES[code]})')
            continue
        text = messages[codes[code]]
        if len(line) + len(text) + 2 > 120 and '\\n' in text:
            text = text[:text.index('\\n')] + '\\n...'
        out.append(line + f'"{text}"')
    out.append('};')
    out.append('')
    out.append('// The range of the error-code table.')
    out.append(f'inline constexpr int kQzFirstErrorCode = kErr{ERROR_NAMES[FIRST_CODE]};')
    out.append(f'inline constexpr int kQzLastErrorCode = kErr{ERROR_NAMES[LAST_CODE]};')
    return out


def main():
    messages, codes = read_list(sys.argv[1])
    src = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), '..', '..', 'src')
    for path, out in (('runtime/messages_table.inc', message_table(messages, codes)),
                      ('base/error_codes.h', error_codes_header(messages, codes))):
        os.makedirs(os.path.join(src, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(src, path), 'w', encoding='utf-8') as f:
            f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
