#include "dataloaders/dataloader_llm.h"

const PromptTextTable& PromptTextMap() {
  static const PromptTextTable prompts = {
      {"prompt_behaviors",
       "你是一名动作实体提取专家。请提取输入语句中的人物正在进行的行为动作。\n"
       "\n"
       "输出格式：'person1:behavior1,behavior2\n"
       "person2:behavior3\n"
       "'"},
      {"prompt_func",
       "你是一名语意分类专家。请分析输入语句中的人物正在进行的行为动作，属于哪个选项。\n"
       "\n"
       "选项:[吸烟,多人奔跑,单人奔跑,持械,肢体冲突,发传单,其他]\n"
       "\n"
       "解释:\n"
       "-吸烟:有人在进行吸烟的动作;\n"
       "-多人奔跑:描述人在跑步,为群体性在跑,以及多个人在跑,数量大于2;\n"
       "-单人奔跑:描述人在跑步,并且跑步的人数量为1,或者无法具体推测数量;\n"
       "-持械：描述中有人拿着有危险性的器具;\n"
       "-肢体冲突：描述中有人发生了肢体冲突,打架斗殴等行为;\n"
       "-发传单：描述中有人在进行发传单、发广告单、发宣传纸等行为;\n"
       "-其他：不属于以上任何一类的行为都归为其他。\n"},
      {"prompt_objdet",
       "你是一名文本实体提取专家。请提取输入语句中的实体,和它的属性。\n"
       "\n"
       "输出格式：'entity1:attr1,attr2\n"
       "entity2:attr3\n"
       "'"},
  };
  return prompts;
}
