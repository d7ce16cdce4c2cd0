// The English (US) message table, registered as the first (and so current) language.

#include "foundation/messages.h"

namespace taliq {
namespace {

constexpr TZEMLocaleMessageTable kEnglish = {
    // ZEM_COUNTRY_Afghanistan
    "Afghanistan",
    // ZEM_COUNTRY_Albania
    "Albania",
    // ZEM_COUNTRY_Algeria
    "Algeria",
    // ZEM_COUNTRY_Argentina
    "Argentina",
    // ZEM_COUNTRY_Armenia
    "Armenia",
    // ZEM_COUNTRY_Australia
    "Australia",
    // ZEM_COUNTRY_Austria
    "Austria",
    // ZEM_COUNTRY_Azerbaijan
    "Azerbaijan",
    // ZEM_COUNTRY_Bahrain
    "Bahrain",
    // ZEM_COUNTRY_Bangladesh
    "Bangladesh",
    // ZEM_COUNTRY_Belarus
    "Belarus",
    // ZEM_COUNTRY_Belgium
    "Belgium",
    // ZEM_COUNTRY_Belize
    "Belize",
    // ZEM_COUNTRY_Bolivarian_Republic_of_Venezuela
    "Bolivarian Republic of Venezuela",
    // ZEM_COUNTRY_Bolivia
    "Bolivia",
    // ZEM_COUNTRY_Bosnia_and_Herzegovina
    "Bosnia and Herzegovina",
    // ZEM_COUNTRY_Brazil
    "Brazil",
    // ZEM_COUNTRY_Brunei_Darussalam
    "Brunei Darussalam",
    // ZEM_COUNTRY_Bulgaria
    "Bulgaria",
    // ZEM_COUNTRY_Cambodia
    "Cambodia",
    // ZEM_COUNTRY_Canada
    "Canada",
    // ZEM_COUNTRY_Caribbean
    "Caribbean",
    // ZEM_COUNTRY_Chile
    "Chile",
    // ZEM_COUNTRY_Colombia
    "Colombia",
    // ZEM_COUNTRY_Costa_Rica
    "Costa Rica",
    // ZEM_COUNTRY_Croatia
    "Croatia",
    // ZEM_COUNTRY_Czech_Republic
    "Czech Republic",
    // ZEM_COUNTRY_Denmark
    "Denmark",
    // ZEM_COUNTRY_Dominican_Republic
    "Dominican Republic",
    // ZEM_COUNTRY_Ecuador
    "Ecuador",
    // ZEM_COUNTRY_Egypt
    "Egypt",
    // ZEM_COUNTRY_El_Salvador
    "El Salvador",
    // ZEM_COUNTRY_Estonia
    "Estonia",
    // ZEM_COUNTRY_Ethiopia
    "Ethiopia",
    // ZEM_COUNTRY_Faroe_Islands
    "Faroe Islands",
    // ZEM_COUNTRY_Finland
    "Finland",
    // ZEM_COUNTRY_France
    "France",
    // ZEM_COUNTRY_Georgia
    "Georgia",
    // ZEM_COUNTRY_Germany
    "Germany",
    // ZEM_COUNTRY_Greece
    "Greece",
    // ZEM_COUNTRY_Greenland
    "Greenland",
    // ZEM_COUNTRY_Guatemala
    "Guatemala",
    // ZEM_COUNTRY_Honduras
    "Honduras",
    // ZEM_COUNTRY_Hong_Kong_S_A_R
    "Hong Kong S.A.R.",
    // ZEM_COUNTRY_Hungary
    "Hungary",
    // ZEM_COUNTRY_Iceland
    "Iceland",
    // ZEM_COUNTRY_India
    "India",
    // ZEM_COUNTRY_Indonesia
    "Indonesia",
    // ZEM_COUNTRY_Iran
    "Iran",
    // ZEM_COUNTRY_Iraq
    "Iraq",
    // ZEM_COUNTRY_Ireland
    "Ireland",
    // ZEM_COUNTRY_Islamic_Republic_of_Pakistan
    "Islamic Republic of Pakistan",
    // ZEM_COUNTRY_Israel
    "Israel",
    // ZEM_COUNTRY_Italy
    "Italy",
    // ZEM_COUNTRY_Jamaica
    "Jamaica",
    // ZEM_COUNTRY_Japan
    "Japan",
    // ZEM_COUNTRY_Jordan
    "Jordan",
    // ZEM_COUNTRY_Kazakhstan
    "Kazakhstan",
    // ZEM_COUNTRY_Kenya
    "Kenya",
    // ZEM_COUNTRY_Korea
    "Korea",
    // ZEM_COUNTRY_Kuwait
    "Kuwait",
    // ZEM_COUNTRY_Kyrgyzstan
    "Kyrgyzstan",
    // ZEM_COUNTRY_Lao_P_D_R
    "Lao P.D.R.",
    // ZEM_COUNTRY_Latvia
    "Latvia",
    // ZEM_COUNTRY_Lebanon
    "Lebanon",
    // ZEM_COUNTRY_Libya
    "Libya",
    // ZEM_COUNTRY_Liechtenstein
    "Liechtenstein",
    // ZEM_COUNTRY_Lithuania
    "Lithuania",
    // ZEM_COUNTRY_Luxembourg
    "Luxembourg",
    // ZEM_COUNTRY_Macao_S_A_R
    "Macao S.A.R.",
    // ZEM_COUNTRY_Macedonia_FYROM
    "Macedonia (FYROM)",
    // ZEM_COUNTRY_Malaysia
    "Malaysia",
    // ZEM_COUNTRY_Maldives
    "Maldives",
    // ZEM_COUNTRY_Malta
    "Malta",
    // ZEM_COUNTRY_Mexico
    "Mexico",
    // ZEM_COUNTRY_Mongolia
    "Mongolia",
    // ZEM_COUNTRY_Montenegro
    "Montenegro",
    // ZEM_COUNTRY_Morocco
    "Morocco",
    // ZEM_COUNTRY_Nepal
    "Nepal",
    // ZEM_COUNTRY_Netherlands
    "Netherlands",
    // ZEM_COUNTRY_New_Zealand
    "New Zealand",
    // ZEM_COUNTRY_Nicaragua
    "Nicaragua",
    // ZEM_COUNTRY_Nigeria
    "Nigeria",
    // ZEM_COUNTRY_Norway
    "Norway",
    // ZEM_COUNTRY_Oman
    "Oman",
    // ZEM_COUNTRY_Panama
    "Panama",
    // ZEM_COUNTRY_Paraguay
    "Paraguay",
    // ZEM_COUNTRY_Peoples_Republic_of_China
    "People's Republic of China",
    // ZEM_COUNTRY_Peru
    "Peru",
    // ZEM_COUNTRY_Philippines
    "Philippines",
    // ZEM_COUNTRY_Poland
    "Poland",
    // ZEM_COUNTRY_Portugal
    "Portugal",
    // ZEM_COUNTRY_Principality_of_Monaco
    "Principality of Monaco",
    // ZEM_COUNTRY_Puerto_Rico
    "Puerto Rico",
    // ZEM_COUNTRY_Qatar
    "Qatar",
    // ZEM_COUNTRY_Republic_of_the_Philippines
    "Republic of the Philippines",
    // ZEM_COUNTRY_Romania
    "Romania",
    // ZEM_COUNTRY_Russia
    "Russia",
    // ZEM_COUNTRY_Rwanda
    "Rwanda",
    // ZEM_COUNTRY_Saudi_Arabia
    "Saudi Arabia",
    // ZEM_COUNTRY_Senegal
    "Senegal",
    // ZEM_COUNTRY_Serbia
    "Serbia",
    // ZEM_COUNTRY_Serbia_and_Montenegro_Former
    "Serbia and Montenegro (Former)",
    // ZEM_COUNTRY_Singapore
    "Singapore",
    // ZEM_COUNTRY_Slovakia
    "Slovakia",
    // ZEM_COUNTRY_Slovenia
    "Slovenia",
    // ZEM_COUNTRY_South_Africa
    "South Africa",
    // ZEM_COUNTRY_Spain
    "Spain",
    // ZEM_COUNTRY_Sri_Lanka
    "Sri Lanka",
    // ZEM_COUNTRY_Sweden
    "Sweden",
    // ZEM_COUNTRY_Switzerland
    "Switzerland",
    // ZEM_COUNTRY_Syria
    "Syria",
    // ZEM_COUNTRY_Taiwan
    "Taiwan",
    // ZEM_COUNTRY_Tajikistan
    "Tajikistan",
    // ZEM_COUNTRY_Thailand
    "Thailand",
    // ZEM_COUNTRY_Trinidad_and_Tobago
    "Trinidad and Tobago",
    // ZEM_COUNTRY_Tunisia
    "Tunisia",
    // ZEM_COUNTRY_Turkey
    "Turkey",
    // ZEM_COUNTRY_Turkmenistan
    "Turkmenistan",
    // ZEM_COUNTRY_U_A_E
    "U.A.E.",
    // ZEM_COUNTRY_Ukraine
    "Ukraine",
    // ZEM_COUNTRY_United_Kingdom
    "United Kingdom",
    // ZEM_COUNTRY_United_States
    "United States",
    // ZEM_COUNTRY_Uruguay
    "Uruguay",
    // ZEM_COUNTRY_Uzbekistan
    "Uzbekistan",
    // ZEM_COUNTRY_Vietnam
    "Vietnam",
    // ZEM_COUNTRY_Yemen
    "Yemen",
    // ZEM_COUNTRY_Zimbabwe
    "Zimbabwe",
    // ZEM_LANGUAGE_Afrikaans
    "Afrikaans",
    // ZEM_LANGUAGE_Albanian
    "Albanian",
    // ZEM_LANGUAGE_Alsatian
    "Alsatian",
    // ZEM_LANGUAGE_Amharic
    "Amharic",
    // ZEM_LANGUAGE_Arabic
    "Arabic",
    // ZEM_LANGUAGE_Armenian
    "Armenian",
    // ZEM_LANGUAGE_Assamese
    "Assamese",
    // ZEM_LANGUAGE_Azeri_Cyrillic
    "Azeri (Cyrillic)",
    // ZEM_LANGUAGE_Bashkir
    "Bashkir",
    // ZEM_LANGUAGE_Basque
    "Basque",
    // ZEM_LANGUAGE_Belarusian
    "Belarusian",
    // ZEM_LANGUAGE_Bengali
    "Bengali",
    // ZEM_LANGUAGE_Bosnian_Cyrillic
    "Bosnian (Cyrillic)",
    // ZEM_LANGUAGE_Breton
    "Breton",
    // ZEM_LANGUAGE_Corsican
    "Corsican",
    // ZEM_LANGUAGE_Bulgarian
    "Bulgarian",
    // ZEM_LANGUAGE_Catalan
    "Catalan",
    // ZEM_LANGUAGE_Chinese_Simplified_Legacy
    "Chinese (Simplified) Legacy",
    // ZEM_LANGUAGE_Chinese_Traditional_Legacy
    "Chinese (Traditional) Legacy",
    // ZEM_LANGUAGE_Croatian
    "Croatian",
    // ZEM_LANGUAGE_Czech
    "Czech",
    // ZEM_LANGUAGE_Danish
    "Danish",
    // ZEM_LANGUAGE_Dari
    "Dari",
    // ZEM_LANGUAGE_Divehi
    "Divehi",
    // ZEM_LANGUAGE_Dutch
    "Dutch",
    // ZEM_LANGUAGE_English
    "English",
    // ZEM_LANGUAGE_Estonian
    "Estonian",
    // ZEM_LANGUAGE_Faroese
    "Faroese",
    // ZEM_LANGUAGE_Filipino
    "Filipino",
    // ZEM_LANGUAGE_Finnish
    "Finnish",
    // ZEM_LANGUAGE_French
    "French",
    // ZEM_LANGUAGE_Frisian
    "Frisian",
    // ZEM_LANGUAGE_Galician
    "Galician",
    // ZEM_LANGUAGE_Georgian
    "Georgian",
    // ZEM_LANGUAGE_German
    "German",
    // ZEM_LANGUAGE_Greek
    "Greek",
    // ZEM_LANGUAGE_Greenlandic
    "Greenlandic",
    // ZEM_LANGUAGE_Gujarati
    "Gujarati",
    // ZEM_LANGUAGE_Hausa_Latin
    "Hausa (Latin)",
    // ZEM_LANGUAGE_Hebrew
    "Hebrew",
    // ZEM_LANGUAGE_Hindi
    "Hindi",
    // ZEM_LANGUAGE_Hungarian
    "Hungarian",
    // ZEM_LANGUAGE_Icelandic
    "Icelandic",
    // ZEM_LANGUAGE_Igbo
    "Igbo",
    // ZEM_LANGUAGE_Indonesian
    "Indonesian",
    // ZEM_LANGUAGE_Inuktitut_Latin
    "Inuktitut (Latin)",
    // ZEM_LANGUAGE_Spanish
    "Spanish",
    // ZEM_LANGUAGE_Irish
    "Irish",
    // ZEM_LANGUAGE_isiXhosa
    "isiXhosa",
    // ZEM_LANGUAGE_isiZulu
    "isiZulu",
    // ZEM_LANGUAGE_Italian
    "Italian",
    // ZEM_LANGUAGE_Japanese
    "Japanese",
    // ZEM_LANGUAGE_Kannada
    "Kannada",
    // ZEM_LANGUAGE_Kazakh
    "Kazakh",
    // ZEM_LANGUAGE_Khmer
    "Khmer",
    // ZEM_LANGUAGE_Kiche
    "K'iche",
    // ZEM_LANGUAGE_Kinyarwanda
    "Kinyarwanda",
    // ZEM_LANGUAGE_Kiswahili
    "Kiswahili",
    // ZEM_LANGUAGE_Konkani
    "Konkani",
    // ZEM_LANGUAGE_Korean
    "Korean",
    // ZEM_LANGUAGE_Kyrgyz
    "Kyrgyz",
    // ZEM_LANGUAGE_Lao
    "Lao",
    // ZEM_LANGUAGE_Latvian
    "Latvian",
    // ZEM_LANGUAGE_Lithuanian
    "Lithuanian",
    // ZEM_LANGUAGE_Lower_Sorbian
    "Lower Sorbian",
    // ZEM_LANGUAGE_Luxembourgish
    "Luxembourgish",
    // ZEM_LANGUAGE_Macedonian_FYROM
    "Macedonian (FYROM)",
    // ZEM_LANGUAGE_Malay
    "Malay",
    // ZEM_LANGUAGE_Malayalam
    "Malayalam",
    // ZEM_LANGUAGE_Maltese
    "Maltese",
    // ZEM_LANGUAGE_Maori
    "Maori",
    // ZEM_LANGUAGE_Mapudungun
    "Mapudungun",
    // ZEM_LANGUAGE_Marathi
    "Marathi",
    // ZEM_LANGUAGE_Mohawk
    "Mohawk",
    // ZEM_LANGUAGE_Mongolian_Cyrillic
    "Mongolian (Cyrillic)",
    // ZEM_LANGUAGE_Mongolian_Traditional_Mongolian
    "Mongolian (Traditional Mongolian)",
    // ZEM_LANGUAGE_Nepali
    "Nepali",
    // ZEM_LANGUAGE_Norwegian_Bokmal
    "Norwegian (Bokmal)",
    // ZEM_LANGUAGE_Norwegian_Nynorsk
    "Norwegian (Nynorsk)",
    // ZEM_LANGUAGE_Occitan
    "Occitan",
    // ZEM_LANGUAGE_Oriya
    "Oriya",
    // ZEM_LANGUAGE_Pashto
    "Pashto",
    // ZEM_LANGUAGE_Persian
    "Persian",
    // ZEM_LANGUAGE_Polish
    "Polish",
    // ZEM_LANGUAGE_Portuguese
    "Portuguese",
    // ZEM_LANGUAGE_Punjabi
    "Punjabi",
    // ZEM_LANGUAGE_Quechua
    "Quechua",
    // ZEM_LANGUAGE_Romanian
    "Romanian",
    // ZEM_LANGUAGE_Romansh
    "Romansh",
    // ZEM_LANGUAGE_Russian
    "Russian",
    // ZEM_LANGUAGE_Sami_Inari
    "Sami (Inari)",
    // ZEM_LANGUAGE_Sami_Lule
    "Sami (Lule)",
    // ZEM_LANGUAGE_Sami_Northern
    "Sami (Northern)",
    // ZEM_LANGUAGE_Sami_Skolt
    "Sami (Skolt)",
    // ZEM_LANGUAGE_Sami_Southern
    "Sami (Southern)",
    // ZEM_LANGUAGE_Sanskrit
    "Sanskrit",
    // ZEM_LANGUAGE_Scottish_Gaelic
    "Scottish Gaelic",
    // ZEM_LANGUAGE_Serbian_Cyrillic
    "Serbian (Cyrillic)",
    // ZEM_LANGUAGE_Sesotho_sa_Leboa
    "Sesotho sa Leboa",
    // ZEM_LANGUAGE_Setswana
    "Setswana",
    // ZEM_LANGUAGE_Sinhala
    "Sinhala",
    // ZEM_LANGUAGE_Slovak
    "Slovak",
    // ZEM_LANGUAGE_Slovenian
    "Slovenian",
    // ZEM_LANGUAGE_Swedish
    "Swedish",
    // ZEM_LANGUAGE_Syriac
    "Syriac",
    // ZEM_LANGUAGE_Tajik_Cyrillic
    "Tajik (Cyrillic)",
    // ZEM_LANGUAGE_Tamazight_Latin
    "Tamazight (Latin)",
    // ZEM_LANGUAGE_Tamil
    "Tamil",
    // ZEM_LANGUAGE_Tatar
    "Tatar",
    // ZEM_LANGUAGE_Telugu
    "Telugu",
    // ZEM_LANGUAGE_Thai
    "Thai",
    // ZEM_LANGUAGE_Tibetan
    "Tibetan",
    // ZEM_LANGUAGE_Turkish
    "Turkish",
    // ZEM_LANGUAGE_Turkmen
    "Turkmen",
    // ZEM_LANGUAGE_Ukrainian
    "Ukrainian",
    // ZEM_LANGUAGE_Upper_Sorbian
    "Upper Sorbian",
    // ZEM_LANGUAGE_Urdu
    "Urdu",
    // ZEM_LANGUAGE_Uyghur
    "Uyghur",
    // ZEM_LANGUAGE_Uzbek_Cyrillic
    "Uzbek (Cyrillic)",
    // ZEM_LANGUAGE_Vietnamese
    "Vietnamese",
    // ZEM_LANGUAGE_Welsh
    "Welsh",
    // ZEM_LANGUAGE_Wolof
    "Wolof",
    // ZEM_LANGUAGE_Yakut
    "Yakut",
    // ZEM_LANGUAGE_Yi
    "Yi",
    // ZEM_LANGUAGE_Yoruba
    "Yoruba",
    // ZEM_MENU_File
    "&File",
    // ZEM_MENU_Edit
    "&Edit",
    // ZEM_MENU_Window
    "&Window",
    // ZEM_MENU_Help
    "&Help",
    // ZEM_MENU_View
    "&View",
    // ZEM_MENU_Tools
    "&Tools",
    // ZEM_GENERAL_MATH
    "Math",
    // ZEM_GENERAL_DATETIME
    "Date/time",
    // ZEM_GENERAL_CONVERSION
    "Conversion",
    // ZEM_GENERAL_LOGIC
    "Logic",
    // ZEM_GENERAL_COMPARISON
    "Comparison",
    // ZEM_GENERAL_ARITHMETIC
    "Arithmetic",
    // ZEM_GENERAL_ALL
    "<All>",
    // ZEM_GENERAL_FUNCTIONS
    "Functions",
    // ZEM_GENERAL_OPERATORS
    "Operators",
    // ZEM_GENERAL_CONSTANTS
    "Constants",
    // ZEM_GENERAL_CUSTOM_VARIABLE
    "Custom variables",
    // ZEM_GENERAL_SYSTEM_VARIABLES
    "System variables",
    // ZEM_GENERAL_VARIABLES_LIST
    "Variables list",
    // ZEM_GENERAL_DATA_SOURCES
    "Data sources",
    // ZEM_GENERAL_EXPRESSION_BUILDER
    "Expression Builder",
    // ZEM_GENERAL_SHEET
    "Sheet",
    // ZEM_GENERAL_TRUE
    "True",
    // ZEM_GENERAL_FALSE
    "False",
    // ZEM_USD_FILENOTFOUND
    "File does not exist",
    // ZEM_USD_FILENOTDEFINED
    "File is not defined.",
    // ZEM_ECMA_WARNING_USAS
    "\"use strict\"/'use strict' already seen!",
    // ZEM_ECMA_ERROR_ARRAY_TOO_LONG
    "Array too long",
    // ZEM_ECMA_ERROR_NO_PROGRAM
    "No program to run",
    // ZEM_ECMA_ERROR_FIXED_WIDTH_X_OUT_RANGE
    "Fixed width %s out of range",
    // ZEM_ECMA_ERROR_CANT_READ_BYTE
    "Couldn't read byte",
    // ZEM_ECMA_ERROR_CANT_READ_INTEGER
    "Couldn't read integer",
    // ZEM_ECMA_ERROR_CANT_READ_INT64
    "Couldn't read 64-bit integer",
    // ZEM_ECMA_ERROR_CANT_READ_DOUBLE
    "Couldn't double double",
    // ZEM_ECMA_ERROR_CANT_READ_WIDESTRING
    "Couldn't read wide string",
    // ZEM_ECMA_ERROR_CANT_READ_VALUE
    "Couldn't read value",
    // ZEM_ECMA_ERROR_CANT_READ_BYTE_CODE
    "Couldn't read byte code",
    // ZEM_ECMA_ERROR_BAD_FORMAT
    "Bad byte code format",
    // ZEM_ECMA_ERROR_CANT_WRITE_BYTE
    "Couldn't write byte",
    // ZEM_ECMA_ERROR_CANT_WRITE_INTEGER
    "Couldn't write integer",
    // ZEM_ECMA_ERROR_CANT_WRITE_INT64
    "Couldn't write 64-bit integer",
    // ZEM_ECMA_ERROR_CANT_WRITE_DOUBLE
    "Couldn't write double",
    // ZEM_ECMA_ERROR_CANT_WRITE_WIDESTRING
    "Couldn't write wide string",
    // ZEM_ECMA_ERROR_CANT_WRITE_VALUE
    "Couldn't write value",
    // ZEM_ECMA_ERROR_CANT_WRITE_BYTE_CODE
    "Couldn't write byte code",
    // ZEM_ECMA_ERROR_LEFT_SIDE_MUST_BE_REFERENCE
    "Left side of assignment must be a reference",
    // ZEM_ECMA_ERROR_CHECKOBJECTCOERCIBLE
    "Value is null or undefined and cannot be converted to an object",
    // ZEM_ECMA_ERROR_CREATEMUTABLEBINDING_X_FAILED
    "CreateMutableBinding for \"%s\" failed",
    // ZEM_ECMA_ERROR_SETMUTABLEBINDING_X_FAILED
    "SetMutableBinding for \"%s\" failed",
    // ZEM_ECMA_ERROR_GETMUTABLEBINDING_X_FAILED
    "GetMutableBinding for \"%s\" failed",
    // ZEM_ECMA_ERROR_CREATEIMMUTABLEBINDING_X_FAILED
    "CreateImmutableBinding for \"%s\" failed",
    // ZEM_ECMA_ERROR_INITIMMUTABLEBINDING_X_FAILED
    "InitializeImmutableBinding for \"%s\" failed",
    // ZEM_ECMA_ERROR_SETINDEXVALUE_X_FAILED
    "Setting index value \"%s\" failed",
    // ZEM_ECMA_ERROR_GETINDEXVALUE_X_FAILED
    "Getting index value \"%s\" failed",
    // ZEM_ECMA_ERROR_GETINDEXVALUE_FAILED
    "Getting index value failed",
    // ZEM_ECMA_ERROR_NULL_THIS_OBJECT
    "\"this\" object is null",
    // ZEM_ECMA_ERROR_INVALID_REGISTER_CODE_GENERATOR
    "Invalid register in code generator",
    // ZEM_ECMA_ERROR_RECURSIVE_PROTOTYPE_CHAIN_UNALLOWED
    "Recursive prototype chain not allowed",
    // ZEM_ECMA_ERROR_RECURSION_LIMIT_REACHED
    "Recursion limit reached",
    // ZEM_ECMA_ERROR_REFERENCE_ERROR
    "Reference error",
    // ZEM_ECMA_ERROR_DEFINEOWNPROPERTY_FAILED
    "DefineOwnProperty failed",
    // ZEM_ECMA_ERROR_INTERNAL_ERROR
    "Internal error",
    // ZEM_ECMA_ERROR_BAD_OBJECT
    "Bad object",
    // ZEM_ECMA_ERROR_BAD_RADIX
    "Radix out of range",
    // ZEM_ECMA_ERROR_BAD_ARRAY_LENGTH
    "Invalid array length",
    // ZEM_ECMA_ERROR_BAD_ARGUMENT_COUNT
    "Wrong number of arguments",
    // ZEM_ECMA_ERROR_BAD_BOOLEAN_CONVERSION
    "Cannot convert to boolean",
    // ZEM_ECMA_ERROR_BAD_NUMBER_CONVERSION
    "Cannot convert to number",
    // ZEM_ECMA_ERROR_BAD_STRING_CONVERSION
    "Cannot convert to string",
    // ZEM_ECMA_ERROR_BAD_OBJECT_CONVERSION
    "Cannot convert to object",
    // ZEM_ECMA_ERROR_DUPLICATE_DATA_PROPERTY
    "Duplicate data property",
    // ZEM_ECMA_ERROR_EXPONENT_WIDTH_OUT_OF_RANGE
    "Exponent width out of range",
    // ZEM_ECMA_ERROR_FIXED_WIDTH_OUT_OF_RANGE
    "Fixed width out of range",
    // ZEM_ECMA_ERROR_NOT_AN_OBJECT
    "Not an object",
    // ZEM_ECMA_ERROR_NOT_CALLABLE
    "Not callable",
    // ZEM_ECMA_ERROR_NO_CONSTRUCTABLE
    "Object cannot be constructed",
    // ZEM_ECMA_ERROR_NOT_A_FUNCTION
    "Not a function",
    // ZEM_ECMA_ERROR_NOT_CONSTRUCTOR_OBJECT
    "Not a constructor object",
    // ZEM_ECMA_ERROR_HAS_NO_INSTANCE
    "Object has no [[HasInstance]]",
    // ZEM_ECMA_ERROR_OBJECT_HAS_NO_CONSTRUCT
    "Object has no [[Construct]]",
    // ZEM_ECMA_ERROR_X_NOT_ALLOWED
    "\"%s\" not allowed",
    // ZEM_ECMA_ERROR_CALLER_NOT_ALLOWED
    "Access to \"caller\" not allowed",
    // ZEM_ECMA_ERROR_WITH_NOT_ALLOWED_HERE
    "\"with\" statement not allowed here",
    // ZEM_ECMA_ERROR_WITH_NOT_ALLOWED_STRICT_MODE
    "\"with\" statement not allowed in strict mode",
    // ZEM_ECMA_ERROR_EVAL_NOT_ALLOWED
    "\"eval\" not allowed here",
    // ZEM_ECMA_ERROR_DELETE_NOT_ALLOWED
    "\"delete\" not allowed here",
    // ZEM_ECMA_ERROR_X_NOT_DEFINED
    "\"%s\" is not defined",
    // ZEM_ECMA_ERROR_X_NOT_ACCESSABLE
    "'%s' is not accessable",
    // ZEM_ECMA_ERROR_X_NOT_READABLE
    "\"%s\" is not readable",
    // ZEM_ECMA_ERROR_X_NOT_WRITABLE
    "\"%s\" is not writable",
    // ZEM_ECMA_ERROR_X_NOT_WRITABLE_ACCESSOR_DESCRIPTOR
    "\"%s\" is not writable: accessor property without setter",
    // ZEM_ECMA_ERROR_X_HAS_NO_SETTER
    "\"%s\" has no setter",
    // ZEM_ECMA_ERROR_PUT_FAILED
    "Put failed",
    // ZEM_ECMA_ERROR_PUT_X_FAILED
    "Put of \"%s\" failed",
    // ZEM_ECMA_ERROR_PUT_PROTO_FAILED_PROTOTYPE_CHAIN_RECURSIVE
    "Setting prototype failed: prototype chain would be recursive",
    // ZEM_ECMA_ERROR_PUT_PROTO_FAILED_PROTOTYPE_INVALID
    "Setting prototype failed: prototype is invalid",
    // ZEM_ECMA_ERROR_PRECISION_X_OUT_OF_RANGE
    "Precision %s out of range",
    // ZEM_ECMA_ERROR_DELETE_FOR_X_FAILED
    "Delete of \"%s\" failed",
    // ZEM_ECMA_ERROR_RETURN_OUTSIDE_FUNCTION
    "\"return\" outside of a function",
    // ZEM_ECMA_ERROR_UNTERMINATED_REGEX
    "Unterminated regular expression",
    // ZEM_ECMA_ERROR_MANY_GLOBAL_REGEX_FLAGS
    "Global flag given more than once in regular expression",
    // ZEM_ECMA_ERROR_MANY_IGNORECASE_REGEX_FLAGS
    "Ignore-case flag given more than once in regular expression",
    // ZEM_ECMA_ERROR_MANY_MULTILINE_REGEX_FLAGS
    "Multiline flag given more than once in regular expression",
    // ZEM_ECMA_ERROR_UNKNOWN_REGEX_FLAG
    "Unknown regular expression flag",
    // ZEM_ECMA_ERROR_INVALID_REGEX
    "Invalid regular expression",
    // ZEM_ECMA_ERROR_REGEX_SYNTAX_ERROR
    "Syntax error in regular expression",
    // ZEM_ECMA_ERROR_NOT_REGEXP_OBJECT
    "Not a RegExp object",
    // ZEM_ECMA_ERROR_BAD_NUMBER_LITERAL
    "Bad number literal",
    // ZEM_ECMA_ERROR_UNTERMINATED_STRING_LITERAL
    "Unterminated string literal",
    // ZEM_ECMA_ERROR_OCTALS_NOT_ALLOWED_STRICT_MODE
    "Octal literals are not allowed in strict mode",
    // ZEM_ECMA_ERROR_INVALID_ESCAPE_CHAR_X
    "Invalid escape character in \\x sequence",
    // ZEM_ECMA_ERROR_INVALID_ESCAPE_CHAR_U
    "Invalid escape character in \\u sequence",
    // ZEM_ECMA_ERROR_INVALID_IDENTIFIER_ZWJ_ZWNJ_PROHIBITED_AS_FIRST
    "Invalid identifier: ZWJ and ZWNJ are not allowed as first character",
    // ZEM_ECMA_ERROR_X_IS_RESERVED_WORD
    "\"%s\" is a reserved keyword",
    // ZEM_ECMA_ERROR_X_EXPECTED
    "\"%s\" expected",
    // ZEM_ECMA_ERROR_DUPLICATE_LABEL_X
    "Duplicate label \"%s\"",
    // ZEM_ECMA_ERROR_LABEL_NOT_SUITABLE_FOR_CONTINUE
    "Label not suitable for continue",
    // ZEM_ECMA_ERROR_LABEL_NAME_NOT_DEFINED
    "Label name \"%s\" not defined, or not reachable",
    // ZEM_ECMA_ERROR_CONTINUE_NOT_IN_LOOP
    "\"continue\" outside of a loop",
    // ZEM_ECMA_ERROR_BREAK_NOT_IN_LOOP_SWITCH
    "\"break\" outside of a loop or switch",
    // ZEM_ECMA_ERROR_IDENTIFIER_LITERAL_EXPECTED
    "Identifier or literal expected",
    // ZEM_ECMA_ERROR_X_NOT_ALLOWED_HERE
    "\"%s\" not allowed here",
    // ZEM_ECMA_ERROR_DUPLICATE_PARAMETER_X
    "Duplicate parameter \"%s\"",
    // ZEM_ECMA_ERROR_X_NOT_ALLOWED_AS_FUNCTION_PARAM
    "\"%s\" not allowed as function parameter name",
    // ZEM_ECMA_ERROR_ILLEGAL_LINE_TERMINATOR_AFTER_BREAK
    "Illegal line terminator after \"break\"",
    // ZEM_ECMA_ERROR_ILLEGAL_LINE_TERMINATOR_AFTER_CONTINUE
    "Illegal line terminator after \"continue\"",
    // ZEM_ECMA_ERROR_REGEX_LITERAL_EXPECTED
    "Regular expression literal expected",
    // ZEM_ECMA_ERROR_STRING_LITERAL_EXPECTED
    "String literal expected",
    // ZEM_ECMA_ERROR_NUMERIC_LITERAL_EXPECTED
    "Numeric literal expected",
    // ZEM_ECMA_ERROR_IDENTIFIER_NUMERIC_LITERAL_EXPECTED
    "Identifier or numeric literal expected",
    // ZEM_ECMA_ERROR_DUPLICATE_ACCESSOR_PROPERTY_GETTER_X
    "Duplicate getter for accessor property \"%s\"",
    // ZEM_ECMA_ERROR_DUPLICATE_ACCESSOR_PROPERTY_SETTER_X
    "Duplicate setter for accessor property \"%s\"",
    // ZEM_ECMA_ERROR_INVALID_PROPERTY_X
    "Invalid property \"%s\"",
    // ZEM_ECMA_ERROR_GETTER_NO_PARAMETERS
    "Getter takes no parameters",
    // ZEM_ECMA_ERROR_SETTER_ONE_PARAMETER
    "Setter takes exactly one parameter",
    // ZEM_ECMA_ERROR_COMMA_OR_A1_EXPECTED
    "\",\" or \"]\" expected",
    // ZEM_ECMA_ERROR_COMMA_OR_A2_EXPECTED
    "\",\" or \"}\" expected",
    // ZEM_ECMA_ERROR_ILLEGAL_LINE_TERMINATOR_BEFORE_POSTFIX_INC
    "Illegal line terminator before postfix \"++\"",
    // ZEM_ECMA_ERROR_ILLEGAL_LINE_TERMINATOR_BEFORE_POSTFIX_DEC
    "Illegal line terminator before postfix \"--\"",
    // ZEM_ECMA_ERROR_ILLEGAL_LINE_TERMINATOR_AFTER_RETURN
    "Illegal line terminator after \"return\"",
    // ZEM_ECMA_ERROR_ILLEGAL_LINE_TERMINATOR_AFTER_THROW
    "Illegal line terminator after \"throw\"",
    // ZEM_ECMA_ERROR_CATCH_FINALLY_MISSING
    "\"catch\" or \"finally\" missing",
    // ZEM_ECMA_ERROR_DUPLICATION_DEFAULT_CLAUSE_SWITCH
    "More than one default clause in switch",
    // ZEM_ECMA_ERROR_FUNCTION_NOT_ALLOWED_HERE
    "function keyword not allowed here",
    // ZEM_ECMA_ERROR_FATAL_ERROR
    "Fatal error",
    // ZEM_ECMA_ERROR_UNKNOWN_NATIVE_PROPERTY_DATA_TYPE
    "Unknown data type of native property",
    // ZEM_ECMA_ERROR_WRONG_NATIVE_PROPERTY_DATA_TYPE
    "Wrong data type of native property",
    // ZEM_ECMA_ERROR_JSON_PARSE
    "JSON.parse",
    // ZEM_ECMA_ERROR_NULL_OBJECT
    "Null object",
    // ZEM_ECMA_ERROR_NO_HAS_INSTANCE
    "Object has no HasInstance method",
    // ZEM_ECMA_ERROR_TOOBJECTVALUE_UNIDENTIFIED
    "ToObject of undefined value",
    // ZEM_ECMA_ERROR_TOOBJECTVALUE_NULL
    "ToObject of null value",
    // ZEM_ECMA_ERROR_TOPROPERTYDESCRIPTOR_FAILED
    "ToPropertyDescriptor failed",
    // ZEM_ECMA_ERROR_PROTOTYPE_NOT_OBJECT
    "Prototype is not an object",
    // ZEM_ECMA_ERROR_NO_HASCONSTRUCT
    "Object has no Construct method",
    // ZEM_ECMA_ERROR_NOT_FUNCTION_OBJECT
    "Not a function object",
    // ZEM_ECMA_ERROR_NO_CALLABLE
    "Object is not callable",
    // ZEM_ECMA_ERROR_BAD_ARGUMENT
    "Bad argument",
    // ZEM_ECMA_ERROR_NO_OBJECT
    "Not an object",
    // ZEM_ECMA_ERROR_NO_OBJECT_NOT_NULL
    "Object expected that is not null",
    // ZEM_ECMA_ERROR_CYCLICAL_SITUATION_FOUND
    "Cyclic structure found",
    // ZEM_ECMA_ERROR_BAD_DEFAULT_VALUE
    "Bad default value",
    // ZEM_ECMA_ERROR_NO_VALID_OBJECT
    "No valid object",
    // ZEM_ECMA_ERROR_NO_STRING
    "Not a string",
    // ZEM_ECMA_ERROR_ARRAY_SORT_ERROR
    "Error while sorting array",
    // ZEM_ECMA_ERROR_CALLBACK_NOT_CALLABLE
    "Callback is not callable",
    // ZEM_ECMA_ERROR_REFUCE_FAILED
    "Reduce of empty array with no initial value",
    // ZEM_ECMA_ERROR_NOT_BOOLEAN_OBJECT
    "Not a Boolean object",
    // ZEM_ECMA_ERROR_NOT_NUMBER_OBJECT
    "Not a Number object",
    // ZEM_ECMA_ERROR_NOT_STRING_OBJECT
    "Not a String object",
    // ZEM_ECMA_ERROR_NOT_DATE_OBJECT
    "Not a Date object",
    // ZEM_ECMA_ERROR_NO_TOISOSTRING_CALLABLE_OBJECT
    "toISOString is not callable",
    // ZEM_ECMA_ERROR_WUSP
    "Wrong use of \"use strict\"",
    // ZEM_ECMA_ERROR_UNINIT_IMMUTABLE_BIDING_X
    "Immutable binding \"%s\" is not initialised",
    // ZEM_ECMA_ERROR_BAD_UTF16_STRING
    "Bad UTF-16 string",
    // ZEM_ECMA_ERROR_BAD_URI_HEX
    "Bad hexadecimal escape in URI",
    // ZEM_ECMA_ERROR_BAD_UTF8
    "Bad UTF-8 sequence",
    // ZEM_ECMA_ERROR_BAD_UNICODE
    "Bad Unicode",
};

static_assert(kEnglish.back() == "Bad Unicode", "the table must fill all 431 rows");

}  // namespace

const TZEMLocaleMessageTable& EnglishMessages() { return kEnglish; }

}  // namespace taliq
