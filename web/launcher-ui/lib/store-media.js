// Picture keys and shelves for the store items of older game servers whose
// catalog sends none. An entry applies only to an item of the same sku and
// exactly the same name; prices and grants always come from the server.
(function (root, factory) {
  const OrvaneStoreMedia = factory();
  if (typeof module === "object" && module.exports) module.exports = OrvaneStoreMedia;
  else root.OrvaneStoreMedia = OrvaneStoreMedia;
})(typeof self !== "undefined" ? self : this, function () {
  "use strict";

  function entry(name, category, icon, iconFallback) {
    return Object.freeze({ name, category, icon: icon && Object.freeze(icon), icon_fallback: iconFallback && Object.freeze(iconFallback) });
  }

  return Object.freeze({
    "pack-pioneer": entry("Набор первопроходца", "sets", { kind: "cast", id: 10711 }, { kind: "item", id: 17284 }),
    "cos-pet-bombay": entry("Питомец: бомбейская кошка", "pets", { kind: "cast", id: 10673 }, { kind: "item", id: 20629 }),
    "svc-rename": entry("Смена имени персонажа", "services", null, null),
    "svc-customize": entry("Смена внешности персонажа", "services", null, null),
    "cos-pet-siamese-cat": entry("Питомец: сиамская кошка", "pets", { kind: "cast", id: 10677 }, { kind: "item", id: 20629 }),
    "cos-pet-silver-tabby": entry("Питомец: серебристая полосатая кошка", "pets", { kind: "cast", id: 10678 }, { kind: "item", id: 20629 }),
    "cos-pet-orange-tabby": entry("Питомец: рыжая полосатая кошка", "pets", { kind: "cast", id: 10676 }, { kind: "item", id: 20629 }),
    "cos-pet-white-kitten": entry("Питомец: белый котёнок", "pets", { kind: "cast", id: 10679 }, { kind: "item", id: 20629 }),
    "cos-pet-cornish-rex": entry("Питомец: корниш-рекс", "pets", { kind: "cast", id: 10674 }, { kind: "item", id: 20629 }),
    "cos-pet-cockatiel": entry("Питомец: попугай корелла", "pets", { kind: "cast", id: 10680 }, { kind: "item", id: 17292 }),
    "cos-pet-senegal": entry("Питомец: сенегальский попугай", "pets", { kind: "cast", id: 10684 }, { kind: "item", id: 17292 }),
    "cos-pet-great-horned-owl": entry("Питомец: виргинский филин", "pets", { kind: "cast", id: 10707 }, { kind: "item", id: 19091 }),
    "cos-pet-prairie-dog": entry("Питомец: луговая собачка", "pets", { kind: "cast", id: 10709 }, { kind: "item", id: 15798 }),
    "cos-pet-black-kingsnake": entry("Питомец: чёрная королевская змея", "pets", { kind: "cast", id: 10714 }, { kind: "item", id: 19089 }),
    "cos-pet-tree-frog": entry("Питомец: древесная лягушка", "pets", { kind: "cast", id: 10704 }, { kind: "item", id: 17284 }),
    "cos-pet-ancona-chicken": entry("Питомец: курица анкона", "pets", { kind: "cast", id: 10685 }, { kind: "item", id: 17284 }),
    "bundle-pets-cats": entry("Набор питомцев: три кошки", "sets", { kind: "cast", id: 10677 }, { kind: "item", id: 20629 }),
    "bundle-pets-birds": entry("Набор питомцев: три птицы", "sets", { kind: "cast", id: 10680 }, { kind: "item", id: 17292 }),
    "bundle-pets-critters": entry("Набор питомцев: зверята", "sets", { kind: "cast", id: 10709 }, { kind: "item", id: 15798 }),
    "cos-tabard-illidari-green": entry("Накидка: зелёный трофей охотника", "looks", { kind: "item", id: 43794 }, null),
    "cos-tabard-illidari-purple": entry("Накидка: пурпурный трофей охотника", "looks", { kind: "item", id: 43950 }, null),
    "cos-shirt-ebon-filigreed-doublet": entry("Рубашка: чёрный дублет с филигранью", "shirts", { kind: "item", id: 53409 }, null),
    "cos-shirt-scarlet-filigreed-doublet": entry("Рубашка: алый дублет с филигранью", "shirts", { kind: "item", id: 53414 }, null),
    "cos-shirt-cerulean-filigreed-doublet": entry("Рубашка: лазурный дублет с филигранью", "shirts", { kind: "item", id: 53412 }, null),
    "cos-shirt-golden-filigreed-doublet": entry("Рубашка: золотой дублет с филигранью", "shirts", { kind: "item", id: 53411 }, null),
    "cos-shirt-purple-martial": entry("Рубашка: фиолетовая боевая", "shirts", { kind: "item", id: 53425 }, null),
    "cos-shirt-blue-martial": entry("Рубашка: синяя боевая", "shirts", { kind: "item", id: 53421 }, null),
    "cos-shirt-black-swashbuckler": entry("Рубашка: чёрная рубаха щёголя", "shirts", { kind: "item", id: 13055 }, null),
    "cos-toy-fishing-chair": entry("Игрушка: рыбацкий стул", "toys", { kind: "cast", id: 42766 }, { kind: "item", id: 46524 }),
    "cos-toy-perpetual-purple-firework": entry("Игрушка: вечный фиолетовый фейерверк", "toys", { kind: "cast", id: 30161 }, { kind: "item", id: 34282 }),
    "cos-toy-tiny-blue-ragdoll": entry("Игрушка: синяя тряпичная кукла", "toys", { kind: "cast", id: 75135 }, { kind: "item", id: 67092 }),
    "cos-toy-tiny-green-ragdoll": entry("Игрушка: зелёная тряпичная кукла", "toys", { kind: "cast", id: 62040 }, { kind: "item", id: 57664 }),
    "cos-pet-captured-firefly": entry("Питомец: пойманный светляк", "pets", { kind: "cast", id: 36034 }, { kind: "item", id: 34488 }),
    "cos-pet-tickbird-hatchling": entry("Питомец: скворчонок", "pets", { kind: "cast", id: 61348 }, { kind: "item", id: 52160 }),
    "cos-pet-tiny-sporebat": entry("Питомец: маленький спороскат", "pets", { kind: "cast", id: 45082 }, { kind: "item", id: 47745 }),
    "cos-toy-argent-crusader-banner": entry("Игрушка: серебряное знамя крестоносца", "toys", { kind: "cast", id: 66241 }, { kind: "item", id: 60075 }),
    "sub-expedition-support": entry("Поддержка экспедиции", "sets", { kind: "cast", id: 10698 }, null),
    "cos-mount-skin-polar-bear": entry("Облик маунта: белый медведь", "looks", { kind: "spell", id: 3496 }, null),
    "cos-aura-ember": entry("Аура: тлеющие угли", "looks", { kind: "spell", id: 31 }, null),
    "cos-transmog-evening": entry("Облик: вечерний костюм", "looks", { kind: "item", id: 13116 }, null),
    "cos-transmog-haliscan": entry("Облик: наряд странника", "looks", { kind: "item", id: 50566 }, null),
    "cos-transmog-netherwind": entry("Облик: Регалии звёздного ткача", "looks", { kind: "item", id: 34038 }, null),
    "cos-transmog-bloodfang": entry("Облик: доспехи багрового клыка", "looks", { kind: "item", id: 33650 }, null),
    "cos-transmog-dragonstalker": entry("Облик: доспехи охотника на ящеров", "looks", { kind: "item", id: 33667 }, null),
    "cos-transmog-wrath": entry("Облик: доспехи ярости", "looks", { kind: "item", id: 33983 }, null),
    "cos-title-orvane-kell": entry("Титул «из Орвейнского Келла»", "looks", { kind: "item", id: 38283 }, null),
    "pass-season0": entry("Пропуск сезона 0", "sets", { kind: "cast", id: 10675 }, null),
  });
});
